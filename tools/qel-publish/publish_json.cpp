/*
 * Serialises the patch list tree and the server status as JSON by hand. to_json starts
 * append_directory at depth 0, which recurses through directories and wraps each child in an
 * object keyed by its kind: File, Directory or Archive. Files and archive members go through
 * append_file, and every string goes through append_string for escaping. Each element of a
 * non-empty array sits on its own line, indented two spaces per depth, while an empty array stays
 * on one line as [].
 */
#include "publish_json.hpp"

namespace qel::publish {
namespace {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Reading bytes as unsigned char keeps bytes from 0x80 up from being negative, so they are
    // copied unchanged and UTF-8 text passes through as is.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Any other control byte is escaped as a backslash followed by u, two zeros and two
            // hex digits; 0x1f gives u001f after the backslash.
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void append_indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void append_file(std::string& out, const File& file) {
    out += "{\"name\": ";
    append_string(out, file.name);
    out += ", \"digest\": ";
    append_string(out, file.digest);
    // A signed release's binding. The size is a JSON number as read; one of another form was
    // kept as an empty text, which null reads back as.
    if (file.sha256) {
        out += ", \"sha256\": ";
        append_string(out, *file.sha256);
    }
    if (file.size) {
        out += ", \"size\": ";
        // The size text is copied as it stands, with no quotes, because it was kept as the
        // number's own text.
        out += file.size->empty() ? std::string_view("null") : std::string_view(*file.size);
    }
    out += "}";
}

void append_directory(std::string& out, const Directory& dir, int depth) {
    out += "{\"name\": ";
    append_string(out, dir.name);
    out += ", \"children\": [";
    bool first = true;
    for (const auto& child : dir.children) {
        // A separator is written before each child rather than after it, so the last child gets no
        // trailing comma.
        out += first ? "\n" : ",\n";
        first = false;
        append_indent(out, depth + 1);
        if (const auto* file = std::get_if<File>(&child.kind)) {
            out += "{\"File\": ";
            append_file(out, *file);
            out += "}";
        } else if (const auto* sub = std::get_if<Directory>(&child.kind)) {
            out += "{\"Directory\": ";
            append_directory(out, *sub, depth + 1);
            out += "}";
        } else {
            const auto& archive = std::get<Archive>(child.kind);
            out += "{\"Archive\": {\"name\": ";
            append_string(out, archive.name);
            out += ", \"files\": [";
            bool first_member = true;
            for (const auto& member : archive.files) {
                out += first_member ? "\n" : ",\n";
                first_member = false;
                // Members are indented one level deeper than the archive line, because they sit
                // inside the Archive object.
                append_indent(out, depth + 2);
                append_file(out, member);
            }
            // The closing bracket goes on its own line at the parent's indent only when the array
            // had elements; an archive with no members gives "files": [] on one line.
            if (!archive.files.empty()) {
                out += "\n";
                append_indent(out, depth + 1);
            }
            out += "]}}";
        }
    }
    // For a directory with no children this gives "children": []} on the same line.
    if (!dir.children.empty()) {
        out += "\n";
        append_indent(out, depth);
    }
    out += "]}";
}

} // namespace

std::string to_json(const Directory& root) {
    std::string out;
    append_directory(out, root, 0);
    // The document ends with a newline after the root's closing brace.
    out += "\n";
    return out;
}

std::string status_json(ServerStatus status) {
    // The status document is a single JSON string followed by a newline.
    return std::string("\"") + std::string(display_name(status)) + "\"\n";
}

} // namespace qel::publish
