#include "app/agent/PromptText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "core/text/UnicodeText.h"

namespace vael {

std::string shownName(std::string_view name) { return graphemeHead(displayLine(name), kShownNameCharacters); }

namespace {

std::string withoutEndSpaces(std::string text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The longest tail of whole characters that takes at most `columns` columns.
std::string_view columnsTail(std::string_view text, std::size_t columns) {
    // Only the last characters can be in it: a character takes a column, save a few marks and joiners.
    const auto window = graphemeTail(text, 4 * columns + 8).tail;
    std::size_t fits = 0;
    std::size_t fitsNot = graphemeTail(window, window.size()).count + 1;
    while (fitsNot - fits > 1) {
        const auto middle = fits + (fitsNot - fits) / 2;
        (displayColumns(graphemeTail(window, middle).tail) <= columns ? fits : fitsNot) = middle;
    }
    return graphemeTail(window, fits).tail;
}

// Quotation marks and backslashes with a backslash before them.
std::string escapedQuotes(std::string_view text) {
    std::string escaped;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < length) {
        const auto start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // Every kind of quotation mark, not only the straight one: “ and ” close a quote to the eye.
        if (c == '\\' || u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK)) escaped += '\\';
        escaped.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return escaped;
}

}  // namespace

std::string middleCut(std::string_view name, std::size_t columns) {
    // A cluster too long to be real becomes one replacement character, wherever it is.
    bool cut = false;
    auto whole = columnsHead(name, std::string::npos, cut);
    if (displayColumns(whole) <= columns) return whole;
    const auto room = columns > 0 ? columns - 1 : 0;  // the ellipsis takes one
    auto head = columnsHead(whole, room / 2, cut);
    // A space beside the ellipsis would read as the end or start of the name.
    while (!head.empty() && head.back() == ' ') head.pop_back();
    auto tail = columnsTail(whole, room - room / 2);
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    return head + "\u2026" + std::string(tail);
}

std::string promptName(std::string_view name) {
    // Line breaks became spaces: none at the ends, where they would only pad the sentence.
    return middleCut(withoutEndSpaces(displayLine(name)), kPromptWholeNameColumns);
}

bool shownWhole(std::string_view name) { return spelledAlike(promptName(name), name); }

std::string quotedName(std::string_view name) { return "\"" + escapedQuotes(promptName(name)) + "\""; }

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

std::string shortenedPromptName(std::string_view piece, std::size_t columns) {
    std::string name;
    for (std::size_t at = 0; at < piece.size(); ++at) {
        if (piece[at] == '\\' && at + 1 < piece.size()) ++at;
        name += piece[at];
    }
    return escapedQuotes(middleCut(name, columns));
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

std::string plannedPrompt(std::string_view prompt, std::size_t nameColumns) {
    std::string planned;
    for (const auto& piece : promptPieces(prompt)) {
        if (!piece.name) {
            planned += piece.text;
            continue;
        }
        auto shortened = shortenedPromptName(piece.text, nameColumns);
        for (auto columns = nameColumns; columns > 0 && promptColumns(shortened) > nameColumns; --columns) {
            shortened = shortenedPromptName(piece.text, columns - 1);
        }
        planned += shortened;
    }
    return planned;
}

bool promptFits(std::string_view prompt, std::size_t nameColumns) {
    return promptLines(plannedPrompt(prompt, nameColumns) + " " + std::string(kAgentAsks)) <= kPromptLines;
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
