#!/usr/bin/env python3
"""Turns the built page into a C++ source for vornbek-make --html: the page as a byte array, without
the null of its built-in object, and the place where vornbek-make puts the object instead."""
import argparse
import pathlib

BUILT_IN = b'<script type="application/json" id="built-in">null</script>'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--page', required=True)
    parser.add_argument('--out', required=True)
    options = parser.parse_args()
    page = pathlib.Path(options.page).read_bytes()
    if page.count(BUILT_IN) != 1:
        raise SystemExit(f'{options.page}: expected one {BUILT_IN.decode()}, found {page.count(BUILT_IN)}')
    place = page.index(BUILT_IN) + BUILT_IN.index(b'null')
    bytes_ = page[:place] + page[place + len(b'null'):]
    rows = ',\n'.join(','.join(str(b) for b in bytes_[i:i + 32]) for i in range(0, len(bytes_), 32))
    source = f"""// The page that vornbek-make --html writes, made by web/embed.py from the page build.
#include "programs/BuiltPage.h"

#include <cstddef>

namespace {{

// The page without the null of its built-in object, whose place is kBuiltIn.
const unsigned char kPage[] = {{
{rows}
}};
constexpr std::size_t kBuiltIn = {place};

}}  // namespace

std::string_view BuiltPageHead() {{ return {{reinterpret_cast<const char*>(kPage), kBuiltIn}}; }}
std::string_view BuiltPageTail() {{
  return {{reinterpret_cast<const char*>(kPage) + kBuiltIn, sizeof kPage - kBuiltIn}};
}}
"""
    pathlib.Path(options.out).write_text(source)


if __name__ == '__main__':
    main()
