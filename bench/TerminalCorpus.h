/*
 * Builds the benchmark corpus by appending blocks of 200 lines, cycling through three kinds of
 * line, until the size is reached, then cuts it to exactly `size` bytes. Every draw comes from one
 * engine with a fixed seed, so a given size and flag always give the same bytes. The order of the
 * pick calls below fixes what each line says.
 */
#pragma once

#include <QByteArray>
#include <random>

// The benchmark corpus: plain text, `ls -lR`-like listings and UTF-8 text with colour escapes, in equal parts,
// mixed in blocks. Deterministic, so runs compare. Without `colours` it is a text file: the same without escape
// sequences, lines ending in "\n" as a program writes them.
inline QByteArray terminalCorpus(qsizetype size, bool colours = true)
{
    std::mt19937 random(20240601);
    // Both ends are inclusive; a new distribution per call leaves all state in the shared engine.
    const auto pick = [&random](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    static const char *const words[] = {"the",    "terminal", "session", "connects", "to",      "a",
                                        "remote", "host",     "and",     "shows",    "its",     "output",
                                        "while",  "keys",     "travel",  "back",     "quickly", "through",
                                        "pseudo", "screen",   "lines",   "scroll",   "history"};
    static const char *const utf8Words[] = {"Grüße",   "aus",    "Köln",     "Straße",   "naïve",
                                            "café",    "日本語", "テキスト", "Ελληνικά", "русский",
                                            "emoji ✓", "→",      "ǅ",        "ø",        "ß"};
    static const char *const escapes[] = {"\x1b[0m",    "\x1b[01;34m",    "\x1b[32m",
                                          "\x1b[1;31m", "\x1b[38;5;208m", "\x1b[38;2;120;200;80m",
                                          "\x1b[4m",    "\x1b[7m",        "\x1b[33;44m"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray newline = colours ? "\r\n" : "\n";
    QByteArray corpus;
    corpus.reserve(size + 4096);
    int block = 0;
    // The size is checked only between blocks, so the last block is finished whole, and the
    // truncation below may cut inside a line, an escape or a multi-byte character.
    while (corpus.size() < size) {
        for (int line = 0; line < 200; ++line) {
            // Block 0 is plain words, block 1 a listing and block 2 the UTF-8 words; block 3
            // starts the cycle again.
            switch (block % 3) {
            case 0: {
                const int count = pick(3, 22);
                for (int w = 0; w < count; ++w) {
                    corpus += words[pick(0, std::size(words) - 1)];
                    corpus += ' ';
                }
                corpus += newline;
                break;
            }
            case 1:
                // Listing rows 0, 40, 80, 120 and 160 of each block first get a directory header:
                // an empty line, a path and a "total" line.
                if (line % 40 == 0) {
                    corpus += newline + "./src/module" + QByteArray::number(pick(1, 99)) + "/part:" + newline +
                              "total " + QByteArray::number(pick(10, 999)) + newline;
                }
                corpus += pick(0, 4) == 0 ? "drwxr-xr-x " : "-rw-r--r-- ";
                // Fixed widths as in a listing: size 4521 becomes "    4521", day 7 becomes " 7"
                // and 9:05 becomes "09:05".
                corpus += QByteArray::number(pick(1, 9)) + " anna staff " +
                          QByteArray::number(pick(0, 9999999)).rightJustified(8) + ' ' + months[pick(0, 11)] + ' ' +
                          QByteArray::number(pick(1, 28)).rightJustified(2) + ' ' +
                          QByteArray::number(pick(0, 23)).rightJustified(2, '0') + ':' +
                          QByteArray::number(pick(0, 59)).rightJustified(2, '0') + " file_" +
                          QByteArray::number(pick(0, 99999)) + ".txt" + newline;
                break;
            default: {
                const int count = pick(3, 14);
                for (int w = 0; w < count; ++w) {
                    // The colour is drawn even when it is not written, so the text-only corpus
                    // consumes the same random numbers and keeps the same words as the coloured
                    // one.
                    const char *colour = escapes[pick(0, std::size(escapes) - 1)];
                    if (colours)
                        corpus += colour;
                    corpus += pick(0, 1) ? utf8Words[pick(0, std::size(utf8Words) - 1)] : words[pick(0, 22)];
                    corpus += colours ? "\x1b[0m " : " ";
                }
                corpus += newline;
                break;
            }
            }
        }
        ++block;
    }
    corpus.truncate(size);
    return corpus;
}
