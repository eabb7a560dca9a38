// libFuzzer target: arbitrary bytes arrive as the lines a recogniser read off a card (any UTF-8
// or broken bytes, any boxes). The field rules, the line forming, the weighing of names and
// addresses and the notes merge must return without reading or writing outside their texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/card/card_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each line: four bytes of box (x, y, width, height), one of confidence, then its text up
    // to a newline.
    std::vector<card::Line> lines;
    size_t at = 0;
    while (at + 5 <= size && lines.size() < 64) {
        card::Line l;
        l.x = data[at] * 4;
        l.y = data[at + 1] * 4;
        l.width = data[at + 2] * 4;
        l.height = data[at + 3];
        l.confidence = data[at + 4] % 101;
        at += 5;
        while (at < size && data[at] != '\n') {
            l.text.push_back(static_cast<char>(data[at++]));
        }
        ++at;
        lines.push_back(std::move(l));
    }
    const card::Fields f = card::extractFields(lines);
    const std::string notes = f.notes();
    card::linesOfWords(lines);
    card::splitAtGaps(lines);
    // Two readings of one line weighed as names, the better name joined with either title.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        card::nameFit(lines[i].text);
        card::addressFit(lines[i].text);
        card::withBetterName(lines[i].text, lines[i + 1].text);
    }
    std::string all;
    for (const card::Line& l : lines) {
        all += l.text + "\n";
    }
    card::mergeNotes(all, notes, notes);
    card::mergeNotes(notes, all, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
