/*
 * Reads a flat JSON object with a forward-only cursor. readPlainObject walks the braces, keys,
 * colons and commas, and Reader's string, integer and value methods each read one member. Every
 * Reader method either consumes what it matched or returns nothing. The first refusal ends the
 * whole read with nullopt, so the caller can fall back to the general parser.
 */
#include "api/PlainJsonObject.h"

#include <cstdint>
#include <string>

namespace vael::wire {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }
    // Skips white space, then takes `c` if it is next.
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Matches at the current position without skipping white space, which is why value() skips
    // first. A token such as nullx takes null and leaves x, which the following take(',') or
    // take('}') then refuses.
    bool takeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool peek(char c) {
        skipSpace();
        return at_ < text_.size() && text_[at_] == c;
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        for (;;) {
            const auto start = at_;
            while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\') {
                const auto c = static_cast<unsigned char>(text_[at_]);
                // Control characters and every byte above 0x7E, UTF-8 included, are refused so
                // that such texts go to the general parser.
                if (c < 0x20 || c > 0x7E) return std::nullopt;
                ++at_;
            }
            out.append(text_.substr(start, at_ - start));
            if (at_ >= text_.size()) return std::nullopt;
            if (text_[at_++] == '"') return out;
            if (at_ >= text_.size()) return std::nullopt;
            switch (text_[at_++]) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                default: return std::nullopt;  // \u and anything invalid
            }
        }
    }

    // As the general parser stores them: unsigned when not negative. At most 18 digits, so none
    // overflows.
    std::optional<nlohmann::json> integer() {
        const bool negative = at_ < text_.size() && text_[at_] == '-';
        if (negative) ++at_;
        const auto start = at_;
        std::uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            value = value * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
        const auto digits = at_ - start;
        // The digit count is tested before text_[start] is read, so an empty number never reads
        // past the text. 0 and -7 pass; 01, -0 and a lone - are refused. Eighteen nines stay below
        // 2^63, so the negation cannot overflow.
        if (digits == 0 || digits > 18 || (text_[start] == '0' && (digits > 1 || negative))) return std::nullopt;
        // A number followed by a fraction or exponent is refused rather than read as its integer
        // part.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return std::nullopt;
        if (negative) return nlohmann::json(-static_cast<std::int64_t>(value));
        return nlohmann::json(value);
    }

    std::optional<nlohmann::json> value() {
        skipSpace();
        if (peek('"')) {
            auto text = string();
            if (!text) return std::nullopt;
            return nlohmann::json(std::move(*text));
        }
        if (takeWord("null")) return nlohmann::json(nullptr);
        if (takeWord("true")) return nlohmann::json(true);
        if (takeWord("false")) return nlohmann::json(false);
        // Anything else, { and [ included, reaches integer(), which finds no digit and refuses.
        return integer();
    }

private:
    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<nlohmann::json> readPlainObject(std::string_view text) {
    Reader reader(text);
    if (!reader.take('{')) return std::nullopt;
    auto object = nlohmann::json::object();
    if (!reader.take('}')) {
        do {
            auto key = reader.string();
            // contains() catches a repeated key before emplace, refusing the whole object.
            if (!key || !reader.take(':') || object.contains(*key)) return std::nullopt;
            auto value = reader.value();
            if (!value) return std::nullopt;
            object.emplace(std::move(*key), std::move(*value));
        } while (reader.take(','));
        if (!reader.take('}')) return std::nullopt;
    }
    // Only white space may follow the closing brace.
    if (!reader.atEnd()) return std::nullopt;
    return object;
}

}  // namespace vael::wire
