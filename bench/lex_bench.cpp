// Lexing throughput over large generated C and Python sources, line by line with the state
// carried from each line to the next, as the highlighter walks a file.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax/lex.h"

namespace {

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

constexpr size_t target_bytes = 8 << 20;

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

void lex_file(benchmark::State& state, std::string_view sample, syntax::Lang lang) {
    std::string text;
    while (text.size() < target_bytes) text += sample;
    std::vector<std::string_view> lines = split_lines(text);
    std::array<syntax::Span, 1024> spans{};
    int64_t span_count = 0;
    for (auto _ : state) {
        uint8_t line_state = 0;
        for (std::string_view line : lines)
            span_count += syntax::lex_line(line, lang, spans, &line_state);
        benchmark::DoNotOptimize(line_state);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["spans/line"] =
        double(span_count) / double(state.iterations()) / double(lines.size());
}

void BM_LexC(benchmark::State& state) {
    lex_file(state, c_sample, syntax::Lang::C);
}
void BM_LexPython(benchmark::State& state) {
    lex_file(state, python_sample, syntax::Lang::Python);
}

BENCHMARK(BM_LexC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexPython)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
