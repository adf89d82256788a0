#include "app/agent/PromptText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "core/text/UnicodeText.h"

namespace vael {

std::string shownName(std::string_view name) { return graphemeHead(displayLine(name), kShownNameCharacters); }

std::string promptName(std::string_view name) {
    auto line = displayLine(name);
    // Line breaks became spaces: none at the ends, where they would only pad the sentence.
    const auto first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(' ') - first + 1);
    bool cut = false;
    auto shown = columnsHead(line, kPromptNameColumns - 1, cut);
    if (!cut) return shown;
    // Room for the ellipsis; a space before it would read as the end of the name.
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown + "\u2026";
}

std::string quotedName(std::string_view name) {
    const auto shown = promptName(name);
    std::string quoted = "\"";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(shown.data());
    const auto length = static_cast<int64_t>(shown.size());
    int64_t i = 0;
    while (i < length) {
        const auto start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // Every kind of quotation mark, not only the straight one: “ and ” close a quote to the eye.
        if (c == '\\' || u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK)) quoted += '\\';
        quoted.append(shown, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return quoted + "\"";
}

std::string quotedList(const std::vector<std::string>& entries, std::size_t most) {
    if (entries.empty()) return "none";
    const auto shown = std::min(entries.size(), most);
    if (shown == 0) return std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries");
    std::string words;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) words += i + 1 == shown && shown == entries.size() ? " and " : ", ";
        words += quotedName(entries[i]);
    }
    if (shown < entries.size()) words += " and " + std::to_string(entries.size() - shown) + " more";
    return words;
}

std::string groupPlace(std::optional<std::string_view> parent, std::optional<std::string_view> project) {
    std::string words;
    if (parent) words += " in " + quotedName(*parent);
    if (project) words += " of the project " + quotedName(*project);
    return words;
}

std::string itemPlace(std::string_view group, std::optional<std::string_view> parent,
                      std::optional<std::string_view> project) {
    return "in " + quotedName(group) + groupPlace(parent, project);
}

std::string revealPrompt(std::string_view name, std::string_view place) {
    return "Reveal " + quotedName(name) + (place.empty() ? "" : " " + std::string(place)) + " to an automated action";
}

std::vector<PromptPiece> promptPieces(std::string_view prompt) {
    std::vector<PromptPiece> pieces;
    const auto literal = [&](std::string_view text) {
        if (text.empty()) return;
        if (pieces.empty() || pieces.back().name) pieces.push_back(PromptPiece{std::string(text), false});
        else pieces.back().text += text;
    };
    std::size_t at = 0;
    while (at < prompt.size()) {
        const auto open = prompt.find('"', at);
        if (open == std::string_view::npos) break;
        // The name ends at the first quote not escaped; a backslash escapes the byte after it, and
        // neither a quote nor a backslash is ever part of a longer UTF-8 sequence.
        auto close = open + 1;
        while (close < prompt.size() && prompt[close] != '"') close += prompt[close] == '\\' ? 2 : 1;
        if (close >= prompt.size()) break;  // never closed: not a name
        literal(prompt.substr(at, open + 1 - at));
        pieces.push_back(PromptPiece{std::string(prompt.substr(open + 1, close - open - 1)), true});
        literal("\"");
        at = close + 1;
    }
    literal(prompt.substr(std::min(at, prompt.size())));
    return pieces;
}

std::string agentAsks(std::string_view prompt) {
    std::string text;
    bool added = false;
    for (const auto& piece : promptPieces(prompt)) {
        if (added || piece.name) {
            text += piece.text;
            continue;
        }
        // The first full stop that ends a sentence, outside every name.
        std::size_t stop = 0;
        while ((stop = piece.text.find('.', stop)) != std::string::npos && stop + 1 < piece.text.size() &&
               piece.text[stop + 1] != ' ') {
            ++stop;
        }
        if (stop == std::string::npos) {
            text += piece.text;
            continue;
        }
        text += piece.text.substr(0, stop + 1) + " " + std::string(kAgentAsks) + piece.text.substr(stop + 1);
        added = true;
    }
    if (!added) text += (text.empty() ? "" : ". ") + std::string(kAgentAsks);
    return text;
}

std::string countedItems(std::size_t count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }

namespace {

// Columns a word takes in the dialog's proportional font: a capital counts twice, as wide ones (W,
// M) are nearly two average characters.
std::size_t wordColumns(std::string_view word) {
    std::size_t capitals = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
    const auto length = static_cast<int64_t>(word.size());
    int64_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isupper(c)) ++capitals;
    }
    return displayColumns(word) + capitals;
}

// Columns of a text that may hold spaces, each word as wordColumns counts it.
std::size_t promptColumns(std::string_view text) {
    std::size_t columns = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        columns += wordColumns(text.substr(at, end - at)) + (end < text.size() ? 1 : 0);
        at = end + 1;
    }
    return columns;
}

}  // namespace

std::size_t promptLines(std::string_view text) {
    std::size_t lines = 1;
    std::size_t used = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        auto word = wordColumns(text.substr(at, end - at));
        at = end + 1;
        if (word == 0) continue;
        const auto needed = used == 0 ? word : used + 1 + word;
        if (needed <= kPromptLineColumns) {
            used = needed;
            continue;
        }
        if (used > 0) ++lines;
        // A word wider than a line is broken anywhere.
        lines += (word - 1) / kPromptLineColumns;
        used = (word - 1) % kPromptLineColumns + 1;
    }
    return lines;
}

bool promptFits(std::string_view prompt, std::optional<std::size_t> nameColumns) {
    std::string planned;
    for (const auto& piece : promptPieces(prompt)) {
        if (!piece.name || !nameColumns) {
            planned += piece.text;
            continue;
        }
        // The longest head of the name no wider than nameColumns, as promptLines counts them.
        bool cut = false;
        auto head = columnsHead(piece.text, *nameColumns, cut);
        for (auto columns = *nameColumns; columns > 0 && promptColumns(head) > *nameColumns; --columns) {
            head = columnsHead(piece.text, columns - 1, cut);
        }
        planned += head;
    }
    return promptLines(planned + " " + std::string(kAgentAsks)) <= kPromptLines;
}

PromptText& PromptText::add(std::string sentence, std::string named) {
    parts_.push_back(Part{std::move(sentence), std::move(named)});
    return *this;
}

PromptText& PromptText::addLoosening(std::string sentence) {
    parts_.push_back(Part{std::move(sentence), {}});
    return *this;
}

std::string PromptText::text() const {
    const auto loosening = [](const Part& part) { return part.named.empty(); };
    const auto optional = static_cast<std::size_t>(std::count_if(parts_.begin(), parts_.end(), std::not_fn(loosening)));
    // Every loosening part and the first `full` of the others in full, the rest of those by name.
    const auto build = [&](std::size_t full) {
        std::string prompt = reason_;
        std::vector<const Part*> named;
        std::size_t seen = 0;
        for (const auto& part : parts_) {
            if (loosening(part) || seen++ < full) prompt += " " + part.sentence;
            else named.push_back(&part);
        }
        if (!named.empty()) {
            prompt += " It also changes ";
            for (std::size_t i = 0; i < named.size(); ++i) {
                if (i > 0) prompt += i + 1 == named.size() ? " and " : ", ";
                prompt += named[i]->named;
            }
            prompt += ".";
        }
        return prompt;
    };
    for (auto full = optional;; --full) {
        auto prompt = build(full);
        if (optional == 0 || promptFits(prompt)) return prompt;
        if (full == 0) break;
    }
    // Not even their names fit beside the reason: they are counted.
    std::string whole = reason_;
    for (const auto& part : parts_) {
        if (loosening(part)) whole += " " + part.sentence;
    }
    return whole + " It also changes " + std::to_string(optional) + (optional == 1 ? " thing." : " things.");
}

}  // namespace vael
