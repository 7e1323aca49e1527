#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the C++ snippets of a Markdown file against the example programs.

A ```cpp block must be a run of whole lines of one of the example programs
(which CI builds and runs), or several runs of the same program, in its
order, separated by lines "// ...". A block that is not must compile as it stands:
its #include lines first, the rest inside a function unless it defines main.

  check-readme-snippets.py README.md EXAMPLES_DIR [COMPILER FLAGS...]
"""
import pathlib
import re
import subprocess
import sys
import tempfile


def blocks(markdown):
    for match in re.finditer(r"^```cpp\n(.*?)^```", markdown, re.M | re.S):
        yield markdown.count("\n", 0, match.start()) + 1, match.group(1).strip("\n")


def find(lines, body, start):
    for i in range(start, len(body) - len(lines) + 1):
        if body[i:i + len(lines)] == lines:
            return i + len(lines)
    return None


def is_excerpt(block, programs):
    parts = [[]]
    for line in block.split("\n"):
        if line.strip() == "// ...":
            parts.append([])
        else:
            parts[-1].append(line)
    for text in programs.values():
        body = text.split("\n")
        position = 0
        for part in parts:
            position = find(part, body, position) if part else position
            if position is None:
                break
        else:
            return True
    return False


def compiles(block, compiler):
    lines = block.split("\n")
    includes = [l for l in lines if l.startswith("#include")]
    rest = [l for l in lines if not l.startswith("#include")]
    if not re.search(r"\bint main\s*\(", block):
        rest = ["void Snippet() {"] + rest + ["}"]
    source = "\n".join(includes + ["#include <cstdint>", "#include <vector>"] + rest) + "\n"
    with tempfile.NamedTemporaryFile("w", suffix=".cpp") as f:
        f.write(source)
        f.flush()
        result = subprocess.run(compiler + ["-fsyntax-only", f.name], capture_output=True,
                                text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
    return result.returncode == 0


def main():
    markdown_path, examples = sys.argv[1], pathlib.Path(sys.argv[2])
    compiler = sys.argv[3:] or ["g++", "-std=c++20"]
    programs = {p: p.read_text() for p in sorted(examples.glob("*.cpp"))}
    failed = 0
    count = 0
    for line, block in blocks(pathlib.Path(markdown_path).read_text()):
        count += 1
        if is_excerpt(block, programs) or compiles(block, compiler):
            continue
        print(f"{markdown_path}:{line}: the snippet is no part of an example and does not compile")
        failed += 1
    print(f"{count} snippets, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
