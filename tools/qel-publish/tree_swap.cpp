#include "tree_swap.hpp"

#include <string>
#include <system_error>

namespace qel::publish {

namespace fs = std::filesystem;

Result<void> swap_in_tree(const fs::path& fresh, const fs::path& live, const fs::path& aside) {
    std::error_code ec;
    const bool had_live = fs::exists(live, ec);
    if (ec)
        return fail("cannot look at " + quoted(live) + ": " + ec.message());
    if (had_live) {
        fs::rename(live, aside, ec);
        if (ec)
            return fail("cannot move the old tree " + quoted(live) + " aside: " + ec.message());
    }
    fs::rename(fresh, live, ec);
    if (ec) {
        auto text =
            "cannot move the new tree into " + quoted(live.parent_path()) + ": " + ec.message();
        if (had_live) {
            std::error_code restored;
            fs::rename(aside, live, restored);
            if (restored)
                text += "; the old tree could not be put back and is now " + quoted(aside) + ": " +
                        restored.message();
        }
        return fail(std::move(text));
    }
    if (had_live)
        fs::remove_all(aside, ec); // a leftover is harmless: nothing serves it
    return {};
}

} // namespace qel::publish
