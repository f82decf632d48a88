// The page that vornbek-make --html writes, as this build carries it: web/'s page, built for the
// browser alongside the program and put in by web/embed.py.
#pragma once

#include <string_view>

// The page up to the place of its built-in object: the "null" of
// <script type="application/json" id="built-in">null</script>. Empty in a build without a page.
std::string_view BuiltPageHead();
// The page after that place.
std::string_view BuiltPageTail();
