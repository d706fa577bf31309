// Writes SIZE bytes of text-like data to standard output. The same size and
// kind always give the same bytes.
//
//   words    lines of words drawn from a fixed made-up vocabulary with a
//            skewed frequency, as prose and source code have
//   manual   what the data files of a kit hold: a manual's numbered
//            sections of paragraphs (the common words of English with a
//            long tail of rarer ones, word frequency falling with rank as
//            in real text), numbered steps, settings, and tables of figures
//            in aligned columns, whose digits repeat far less than words do
//
// usage: textgen SIZE [words|manual]     (default words)
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// xorshift64*: small, fast, and the same everywhere.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    // Uniform in [0, n).
    std::size_t below(std::size_t n) { return static_cast<std::size_t>((next() >> 11) % n); }
};

constexpr std::size_t kVocabulary = 4000;
constexpr std::size_t kLineWidth = 72;

std::vector<std::string> make_vocabulary(Random& rng) {
    static const std::array<const char*, 24> syllables = {
        "ka", "ve", "lo", "tri", "an", "sel", "mu", "dor", "pe", "qui", "ran", "ste",
        "ol", "bu", "nex", "ti", "gra", "fo", "ul", "zen", "ce", "mar", "is", "po"};
    std::vector<std::string> words;
    words.reserve(kVocabulary);
    for (std::size_t i = 0; i < kVocabulary; ++i) {
        std::string w;
        std::size_t parts = 1 + rng.below(4);
        for (std::size_t p = 0; p < parts; ++p) w += syllables[rng.below(syllables.size())];
        words.push_back(w);
    }
    return words;
}


// The words that make up much of any English manual, most common first.
constexpr std::array<const char*, 64> kCommonWords = {
    "the", "of", "to", "and", "a", "in", "is", "for", "be", "that", "on", "with", "as", "this", "by", "are",
    "it", "or", "from", "file", "an", "not", "at", "can", "if", "you", "disk", "data", "each", "when", "which",
    "all", "will", "must", "set", "value", "program", "system", "into", "one", "table", "user", "see", "its",
    "use", "then", "only", "drive", "name", "record", "may", "has", "entry", "field", "section", "other",
    "number", "first", "also", "any", "line", "menu", "key", "copy"};

// The manual kind: sections of prose, steps, settings and tables.
class Manual {
public:
    explicit Manual(Random& rng) : rng_(rng), rare_(make_vocabulary(rng)) {}

    // Appends one section to `out`.
    void section(std::string& out) {
        ++chapter_;
        out += std::to_string(chapter_ / 10 + 1) + "." + std::to_string(chapter_ % 10 + 1) + " ";
        const std::size_t title_start = out.size();
        for (std::size_t i = 0, n = 2 + rng_.below(4); i < n; ++i) {
            std::string w = word();
            w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            out += (i ? " " : "") + w;
        }
        out += "\n" + std::string(out.size() - title_start + 4, '-') + "\n\n";
        for (std::size_t p = 0, n = 1 + rng_.below(4); p < n; ++p) paragraph(out, "");
        switch (rng_.below(4)) {
        case 0: steps(out); break;
        case 1: settings(out); break;
        default: table(out); break;
        }
        if (rng_.below(2) == 0) paragraph(out, "    ");
    }

private:
    // Word frequency about 1/rank: the common words, then the rare ones.
    const std::string& word() {
        const double u = static_cast<double>(rng_.next() >> 11) / 9007199254740992.0;
        const auto rank = static_cast<std::size_t>(std::exp(u * std::log(static_cast<double>(kTotal)))) - 1;
        if (rank < kCommonWords.size()) {
            common_ = kCommonWords[rank];
            return common_;
        }
        return rare_[(rank - kCommonWords.size()) % rare_.size()];
    }

    void paragraph(std::string& out, const std::string& indent) {
        std::size_t column = indent.size();
        out += indent;
        bool capital = true;
        for (std::size_t i = 0, n = 20 + rng_.below(70); i < n; ++i) {
            std::string w = word();
            if (capital) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            capital = false;
            if (rng_.below(40) == 0) w = "\"" + w + "\"";
            if (rng_.below(30) == 0) w += " " + std::to_string(rng_.below(1000));
            if (i + 1 == n || rng_.below(14) == 0) {
                w += ".";
                capital = true;
            } else if (rng_.below(10) == 0) {
                w += ",";
            }
            if (column + w.size() + 1 > kLineWidth) {
                out += "\n" + indent;
                column = indent.size();
            } else if (column > indent.size()) {
                out += " ";
                ++column;
            }
            out += w;
            column += w.size();
        }
        out += "\n\n";
    }

    void steps(std::string& out) {
        for (std::size_t i = 1, n = 3 + rng_.below(6); i <= n; ++i) {
            out += "  " + std::to_string(i) + ". ";
            for (std::size_t j = 0, m = 4 + rng_.below(9); j < m; ++j) out += (j ? " " : "") + word();
            out += ".\n";
        }
        out += "\n";
    }

    void settings(std::string& out) {
        for (std::size_t i = 0, n = 4 + rng_.below(8); i < n; ++i) {
            std::string key = word();
            for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            key.resize(12, ' ');
            out += "    " + key + "= " + std::to_string(rng_.below(65536)) + "\n";
        }
        out += "\n";
    }

    // A table of figures: a name column and numbers right-aligned under
    // their headings, the digits of each drawn at random.
    void table(std::string& out) {
        const std::size_t columns = 3 + rng_.below(5);
        std::string header = "  Item            ";
        std::string rule = "  --------------  ";
        for (std::size_t c = 0; c < columns; ++c) {
            std::string h = word().substr(0, 8);
            header += std::string(10 - h.size(), ' ') + h;
            rule += "  --------";
        }
        out += header + "\n" + rule + "\n";
        for (std::size_t r = 0, n = 5 + rng_.below(30); r < n; ++r) {
            std::string name = word();
            name.resize(16, ' ');
            out += "  " + name;
            for (std::size_t c = 0; c < columns; ++c) {
                std::string figure;
                switch (rng_.below(4)) {
                case 0: figure = std::to_string(rng_.below(100000)); break;
                case 1: figure = std::to_string(rng_.below(1000)) + "." + std::to_string(10 + rng_.below(90)); break;
                case 2: figure = std::to_string(rng_.below(100)); break;
                default: {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "%04llX", static_cast<unsigned long long>(rng_.below(65536)));
                    figure = hex;
                }
                }
                out += std::string(10 - figure.size(), ' ') + figure;
            }
            out += "\n";
        }
        out += "\n";
    }

    // Ranks drawn: the common words and every rare one.
    static constexpr std::size_t kTotal = kCommonWords.size() + kVocabulary;
    Random& rng_;
    std::vector<std::string> rare_;
    std::string common_;
    std::size_t chapter_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "words") != 0 && std::strcmp(argv[2], "manual") != 0)) {
        std::fputs("usage: textgen SIZE [words|manual]\n", stderr);
        return 2;
    }
    const unsigned long long size = std::strtoull(argv[1], nullptr, 10);
    const bool manual = argc == 3 && std::strcmp(argv[2], "manual") == 0;
    Random rng;
    const std::vector<std::string> words = make_vocabulary(rng);
    // Made only for its kind, so the words kind keeps its bytes.
    std::optional<Manual> sections;
    if (manual) sections.emplace(rng);

    std::string out;
    out.reserve(1 << 20);
    std::size_t column = 0;
    unsigned long long written = 0;
    while (written < size) {
        if (manual) {
            sections->section(out);
        } else {
            // Cubing a uniform value favours the first words: a few are
            // common, most are rare.
            const double u = static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
            const std::string& w = words[static_cast<std::size_t>(u * u * u * kVocabulary)];
            if (column + w.size() + 1 > kLineWidth) {
                out += rng.below(8) == 0 ? ".\n" : "\n";
                column = 0;
            } else if (column > 0) {
                out += rng.below(12) == 0 ? ", " : " ";
                column += 2;
            }
            out += w;
            column += w.size();
        }
        if (out.size() >= (1u << 20)) {
            std::size_t take = out.size();
            if (written + take > size) take = static_cast<std::size_t>(size - written);
            if (std::fwrite(out.data(), 1, take, stdout) != take) return 1;
            written += take;
            out.clear();
        }
    }
    return 0;
}
