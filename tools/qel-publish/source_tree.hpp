#pragma once
// Reading a directory that is about to be published (the game or the base game), with every
// refusal made before anything is written: what the tree holds must reach players as the same
// files on every system, and nothing from outside the tree may slip in.

#include "failure.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel::publish {

struct SourceNode {
    std::string name;             // UTF-8, as published
    std::filesystem::path path;   // where it was found below the top (for messages)
    std::filesystem::path source; // what to read: `path`, or the file a link inside the tree names
    bool directory = false;
    std::vector<SourceNode> children; // a directory's entries, in byte order of their names
};

struct SourceRules {
    // What the tree is called in messages: "the game directory".
    std::string_view description;
    // The launcher appends its check section to the installation's ini file: a copy in the game
    // tree would differ from its listed digest at every start.
    bool refuse_game_ini = false;
};

// Reads the directory `top` into a tree of nodes, or fails with a message naming the path and
// why: a name the launcher refuses or a web server would map elsewhere, two names that differ
// only in letter case, a link (or junction) that leads outside `top`, dangles or loops, anything
// that is neither a regular file nor a directory, a file that begins with a PEM private-key
// header, and every error of the file system with the system's reason. A link that stays inside
// `top` is read as the file or directory it names.
Result<SourceNode> read_source_tree(const std::filesystem::path& top, const SourceRules& rules);

// True when `inner` is `outer` or lies below it, after links are resolved as far as the paths
// exist.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when `bytes`, the start of a file, is a PEM private-key header ("-----BEGIN ... PRIVATE
// KEY-----"), after any leading white space.
bool begins_with_private_key(std::string_view bytes);

} // namespace qel::publish
