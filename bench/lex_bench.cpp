// Lexing throughput over large generated sources in each language, line by line with the state
// carried from each line to the next, as the highlighter walks a file; and the cost of lexing one
// very long line, which a keystroke on such a line costs the painter.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax/lex.h"

namespace {

// The samples are raw strings, so the lexer sees backslashes such as those in the escaped quotes
// below as they stand. Each sample ends with a line feed, so lex_file can repeat it without
// joining two lines. Here the two-line block comment needs the state carried between lines.
constexpr std::string_view c_sample = R"(#include <stdio.h>
#include "core/buffer/rope.h"

/* A node of the tree: either a leaf of text or an internal node
 * with the byte and newline counts of its subtree. */
typedef struct Node {
    struct Node *left, *right;
    size_t bytes, newlines;   // counts of the subtree
    int height;
    char text[512];
} Node;

static inline int max_int(int a, int b) { return a > b ? a : b; }

int node_balance(const Node *n) {
    if (n == NULL) return 0;
    int l = n->left ? n->left->height : 0, r = n->right ? n->right->height : 0;
    return l - r;
}

static const char *names[] = {"leaf", "internal", "free\t\"node\""};

unsigned long hash_bytes(const unsigned char *p, size_t len) {
    unsigned long h = 0xcbf29ce484222325UL;
    for (size_t i = 0; i < len; i++) {
        h ^= p[i];
        h *= 0x100000001b3UL;   /* FNV-1a */
    }
    return h;
}

void print_tree(FILE *out, const Node *n, int depth) {
    if (!n) return;
    print_tree(out, n->left, depth + 1);
    fprintf(out, "%*s%s %zu bytes, %zu lines\n", depth * 2, "", names[n->left != NULL], n->bytes, n->newlines);
    print_tree(out, n->right, depth + 1);
}
)";

// The module docstring stays open over several lines, while the class docstring, in the other
// quote style, opens and closes on one. Both must stay closed, or the next copy of the sample
// would start inside a string.
constexpr std::string_view python_sample = R"(#!/usr/bin/env python3
"""Build the index of a project tree.

The index maps each symbol to the files that define it.
"""
import os
import sys
from collections import defaultdict


class Index:
    '''Symbols by name, with the line of each definition.'''

    def __init__(self, root: str) -> None:
        self.root = root
        self.symbols = defaultdict(list)  # name -> [(path, line)]

    def add_file(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                text = line.strip()
                if text.startswith("def ") or text.startswith("class "):
                    name = text.split()[1].split("(")[0].rstrip(":")
                    self.symbols[name].append((path, number))

    def walk(self):
        for dirpath, dirnames, filenames in os.walk(self.root):
            dirnames[:] = [d for d in dirnames if not d.startswith('.')]
            for name in sorted(filenames):
                if name.endswith(".py"):
                    self.add_file(os.path.join(dirpath, name))
        return len(self.symbols)


if __name__ == "__main__":
    index = Index(sys.argv[1] if len(sys.argv) > 1 else ".")
    print(f"{index.walk()} symbols, {0x10 + 1.5e3:.1f} units", file=sys.stderr)
)";

// Holds both fence styles, backticks and tildes, each closed by its own kind. A fence left open
// would turn the following copies into code and change what is measured.
constexpr std::string_view markdown_sample = R"(# Building the index

The index maps each **symbol** to the files that *define* it; see [the notes](notes.md).

- walk the tree with `os.walk`, skipping hidden folders
- read each file once
1. parse
2. store

> Files larger than 8 MiB are skipped.

| name | kind |
|------|------|
| add  | fn   |

```python
def add(self, path):
    """Adds one file."""
    return len(self.symbols)  # count
```

~~~yaml
name: index
depth: 3
~~~
)";

// A transcript with role headings, bracketed marker lines and a fenced Python block, so a language
// inside the fence follows ordinary prose.
constexpr std::string_view chat_sample = R"(### User
Why does the **walk** skip hidden folders?
### Assistant
[tool: Read src/index.py]
It filters `dirnames` in place, so `os.walk` never enters them:
```python
dirnames[:] = [d for d in dirnames if not d.startswith('.')]
```
[?] Allow Edit on src/index.py?
    :allow
[model claude]
[error] the agent stopped
)";

// Covers forms that need more than a look at one character: a block scalar whose text is on the
// next line, a doubled quote inside a quoted string, an anchor with its alias, and a tag. The
// closing dots end the document before the next copy begins.
constexpr std::string_view yaml_sample = R"(---
# Build matrix
name: index
on: [push, pull_request]
defaults: &defaults
  retries: 3
  timeout: 1.5e3
jobs:
  build:
    <<: *defaults
    runs-on: "ubuntu-latest"
    enabled: yes
    steps:
      - uses: actions/checkout@v4
      - run: |
          make -j4
      - name: 'it''s done'
        value: !!str 42
        empty: ~
...
)";

// CSS and JavaScript sit inside the markup, and one script tag breaks between its attributes, so a
// line may start in the middle of a tag or in another language.
constexpr std::string_view html_sample = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Index &amp; notes</title>
  <style>
    body { margin: 0; color: #333; }
    .note:hover { background: rgba(0, 0, 0, 0.1); }
  </style>
</head>
<body class="main" data-x=1>
  <!-- the list of symbols -->
  <ul id="symbols"><li>add</li><li>walk</li></ul>
  <script type="module"
          src="index.js"></script>
  <script>
    const items = document.querySelectorAll("li");
    for (let i = 0; i < items.length; i++) { /* mark */ items[i].hidden = false; }
  </script>
</body>
</html>
)";

// The slash in the font shorthand does not start a comment, and the minus before 1em belongs to a
// number; custom properties also begin with dashes.
constexpr std::string_view css_sample = R"(@import url("base.css");
/* Layout of the index page */
:root { --accent: #ff8800; --gap: 4px; }
body, html {
    margin: 0;
    font: 14px/1.4 "DejaVu Sans", sans-serif;
}
.note:hover > a, #main .item::before {
    color: var(--accent) !important;
    padding: calc(var(--gap) * 2) -1em;
    background: #fafafa;
}
@media (max-width: 600px) { .note { display: none; } }
)";

// Mixes x86 and ARM lines on purpose of coverage: the hash sign starts a directive, a trailing
// comment and an immediate operand in the same sample.
constexpr std::string_view gas_sample = R"(#include "defs.h"
    .text
    .globl  node_balance
    .type   node_balance, @function
node_balance:               /* rdi = node */
    testq   %rdi, %rdi
    je      1f
    movl    8(%rdi), %eax   # left height
    subl    12(%rdi), %eax
    ret
1:  xorl    %eax, %eax
    call    helper@PLT
    ldr     x0, [x1, #16]
    add     v0.4s, v1.4s, v2.4s
    ret
)";

// Intel operand order with semicolon comments. The percent sign introduces macro directives and a
// macro parameter here, not registers as in the sample above.
constexpr std::string_view asm_sample = R"(section .data
msg     db 'hello, world', 10, 0
len     equ $ - msg
section .text
global _start
_start:
    mov     eax, [ebx+4]        ; load
    mov     r8d, dword ptr [rsp+8]
    rep movsb
    lea     rsi, [rel msg]
    %macro  exit 1
    mov     rdi, %1
    %endmacro
    syscall
)";

// A lower bound: the text grows by whole samples, so it can pass 8 MiB by less than one sample.
constexpr size_t target_bytes = 8 << 20;

// Each view keeps its line feed, and a last line without one is kept too: "a\n\nb" gives "a\n",
// "\n" and "b". Empty text gives no lines. The views point into text, which must outlive them
// unchanged.
std::vector<std::string_view> split_lines(const std::string& text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.emplace_back(text.data() + start, end - start);
        start = end;
    }
    return lines;
}

// Repeats the sample and splits it before the timed loop, so that only lexing is measured.
void lex_file(benchmark::State& state, std::string_view sample, syntax::Lang lang) {
    std::string text;
    while (text.size() < target_bytes) text += sample;
    // From here on text must not grow, since a reallocation would leave the views dangling.
    std::vector<std::string_view> lines = split_lines(text);
    // One array serves every line, each call being free to overwrite the last one's spans; only
    // the returned counts are kept.
    std::array<syntax::Span, 1024> spans{};
    int64_t span_count = 0;
    for (auto _ : state) {
        // Zero is the state at the top of a file. It is reset for each pass, not for each line, so
        // lines have to be lexed in order.
        uint8_t line_state = 0;
        for (std::string_view line : lines)
            span_count += syntax::lex_line(line, lang, spans, &line_state);
        benchmark::DoNotOptimize(line_state);
        // Makes the compiler treat memory as read here, so writes to the spans are not dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // The sum covers all passes, hence both divisions: 600 spans over 2 passes of 100 lines give 3
    // per line.
    state.counters["spans/line"] =
        double(span_count) / double(state.iterations()) / double(lines.size());
}

void BM_LexC(benchmark::State& state) {
    lex_file(state, c_sample, syntax::Lang::C);
}
void BM_LexPython(benchmark::State& state) {
    lex_file(state, python_sample, syntax::Lang::Python);
}

void BM_LexMarkdown(benchmark::State& state) {
    lex_file(state, markdown_sample, syntax::Lang::Md);
}
void BM_LexChat(benchmark::State& state) {
    lex_file(state, chat_sample, syntax::Lang::Chat);
}
void BM_LexYaml(benchmark::State& state) {
    lex_file(state, yaml_sample, syntax::Lang::Yaml);
}
void BM_LexHtml(benchmark::State& state) {
    lex_file(state, html_sample, syntax::Lang::Html);
}
void BM_LexCss(benchmark::State& state) {
    lex_file(state, css_sample, syntax::Lang::Css);
}
void BM_LexGas(benchmark::State& state) {
    lex_file(state, gas_sample, syntax::Lang::Gas);
}
void BM_LexAsm(benchmark::State& state) {
    lex_file(state, asm_sample, syntax::Lang::Asm);
}

// One 10 MB line, lexed whole with the painter's largest array (65536 spans): most spans are
// dropped, but the whole line is still scanned.
void lex_one_line(benchmark::State& state, std::string_view head, std::string_view item,
                  std::string_view tail, syntax::Lang lang) {
    // head opens the construct and tail closes it; whole items between them bring the line to at
    // least 10 MiB. No line feed is added.
    std::string line(head);
    while (line.size() < (10u << 20)) line += item;
    line += tail;
    // Allocated once outside the timed loop, so the passes don't pay for it.
    std::vector<syntax::Span> spans(65536);
    for (auto _ : state) {
        // Each pass lexes the same line from a fresh state, so nothing left open by one pass can
        // affect the next.
        uint8_t line_state = 0;
        benchmark::DoNotOptimize(syntax::lex_line(line, lang, spans, &line_state));
        benchmark::DoNotOptimize(line_state);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}

// Every item ends with a comma, so the tail supplies a last empty object to keep the array valid.
// Items are 60 bytes, about 174,763 in the line, so even one span for each would overflow the
// 65536-span array.
void BM_OneLineJson(benchmark::State& state) {
    lex_one_line(state, "[", R"({"name": "add", "line": 12, "ok": true, "tags": ["a", "b"]},)",
                 "{}]", syntax::Lang::Js);
}
// Each item closes its own tags and comment, so the repeats stay at the same nesting depth inside
// the list.
void BM_OneLineHtml(benchmark::State& state) {
    lex_one_line(state, "<ul>",
                 R"(<li class="item" data-n=3>add &amp; walk <b>now</b></li><!-- x -->)", "</ul>",
                 syntax::Lang::Html);
}

BENCHMARK(BM_LexC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexChat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexCss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexGas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAsm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineHtml)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
