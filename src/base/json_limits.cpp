/*
 * Measures bracket nesting in one pass with a counter and a string flag, without parsing.
 */
#include "base/json_limits.h"

namespace rozodid {

bool json_depth_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character cannot end the string
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[" passes and a third "[" fails.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closers at depth 0 are skipped; a negative depth would hide later openings.
            --depth;
        }
    }
    return true;
}

}  // namespace rozodid
