/*
 * Reads JSON text with a single cursor in Reader and reports each value, key and container
 * boundary to a JsonEvents handler; parseSecretJson pairs the Reader with DocumentBuilder, which
 * assembles those events into a SecretOrderedJson. Reader tracks open containers in a heap vector
 * instead of recursing. Strings are validated and decoded straight into a SecretString reserved to
 * the quoted length, passed to the handler, then wiped. Numbers are sorted by form and range into
 * signed, unsigned or floating events.
 */
#include "crypto/JsonRead.h"

#include <locale.h>
#include <sodium.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace vael::cryptodetail {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII other than a backslash: taken into a string as it is.
bool isPlain(char c) {
    // The cast to unsigned char keeps bytes of 0x80 and above from reading as negative, so the
    // range test excludes them.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '\\';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Numbers are read as in the C locale, whatever the process's is.
double cLocaleDouble(const char* text) {
    // Built once on first use. If newlocale fails, the null handle falls back to plain strtod and
    // the process's own locale.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c ? ::strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// Encodes a code point in 1 to 4 bytes. For example, U+00E9 gives 0xC3 (0xC0 | 0xE9>>6) and 0xA9
// (0x80 | 0x29). Callers pass at most U+10FFFF and no lone surrogate, so no larger form is needed.
void appendUtf8(SecretString& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF) that ends by `end`, or 0.
std::size_t utf8Length(std::string_view text, std::size_t at, std::size_t end) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    // 0xC0 and 0xC1 can only start overlong two-byte forms. Continuation bytes and 0xF5 and above
    // never start a sequence, so all of these reach the final else and yield 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrowing the second byte's range is what rejects the edge cases: after 0xE0 it must be
        // at least 0xA0 (otherwise overlong), and after 0xED at most 0x9F (otherwise a surrogate).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0, a second byte below 0x90 would be overlong. After 0xF4, one above 0x8F would
        // go past U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Checked before any trailing byte is read, so a sequence cut off by the closing quote is
    // rejected instead of read past `end`.
    if (end - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

class Reader {
public:
    Reader(std::string_view text, JsonEvents& events) : text_(text), events_(events) {}

    bool read() {
        // A leading UTF-8 byte order mark is skipped and is never reported as a value.
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
        // true marks an object, false an array. Nesting lives in this vector, not on the call
        // stack.
        std::vector<bool> inObject;  // the open containers, innermost last
        for (;;) {
            // A value is due.
            skipSpace();
            if (next('{')) {
                if (!events_.startObject()) return false;
                skipSpace();
                // On a non-empty object, the first key is read here. The loop then continues with
                // that member's value due.
                if (!next('}')) {
                    if (!readKey()) return false;
                    inObject.push_back(true);
                    continue;
                }
                if (!events_.endObject()) return false;
            } else if (next('[')) {
                if (!events_.startArray()) return false;
                skipSpace();
                if (!next(']')) {
                    inObject.push_back(false);
                    continue;
                }
                if (!events_.endArray()) return false;
            } else if (!readScalar()) {
                return false;
            }
            // After a value: the next member or element, or the end of containers.
            for (;;) {
                skipSpace();
                // With no container open, the top-level value is complete. Anything but trailing
                // white space after it makes the text fail, so for example "01" stops after the 0
                // and is rejected.
                if (inObject.empty()) return at_ == text_.size();
                if (next(',')) {
                    // After a comma inside an object, the next key is read. A comma followed
                    // directly by a closing bracket then fails, because the value due finds no
                    // valid scalar.
                    if (inObject.back() && !readKey()) return false;
                    break;
                }
                // A missing comma or a mismatched closing bracket ends the reading with false.
                if (!next(inObject.back() ? '}' : ']')) return false;
                if (!(inObject.back() ? events_.endObject() : events_.endArray())) return false;
                // Popping and looping again lets one pass close several nested containers, as in
                // "[[1]]".
                inObject.pop_back();
            }
        }
    }

private:
    bool more() const { return at_ < text_.size(); }
    bool next(char c) {
        if (!more() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // The comma operator advances the cursor only when a digit is present, and the expression
    // still yields true.
    bool nextDigit() { return more() && isDigit(text_[at_]) && (++at_, true); }
    void skipSpace() {
        while (more() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
    bool literal(std::string_view word) {
        // substr clamps at the end of the text, so a cut-off word such as "tru" simply fails to
        // compare.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    bool readKey() {
        skipSpace();
        SecretString name;
        // Only a quoted string can be a key, so an object like {1:2} fails here.
        if (!readString(name) || !handOver(name, &JsonEvents::key)) return false;
        skipSpace();
        return next(':');
    }

    bool readScalar() {
        if (!more()) return false;
        switch (text_[at_]) {
            case '"': {
                SecretString text;
                return readString(text) && handOver(text, &JsonEvents::string);
            }
            case 't': return literal("true") && events_.boolean(true);
            case 'f': return literal("false") && events_.boolean(false);
            case 'n': return literal("null") && events_.null();
            // Every other first byte is tried as a number. readNumber rejects anything that does
            // not start with '-' or a digit.
            default: return readNumber();
        }
    }

    // What the handler leaves in the buffer is wiped, a short text in the string object itself included.
    bool handOver(SecretString& text, bool (JsonEvents::*event)(SecretString&)) {
        const bool handled = (events_.*event)(text);
        // Growing the size to the capacity makes every byte of the buffer addressable, so memzero
        // also reaches bytes past the current length that a move from the string left behind.
        text.resize(text.capacity());
        sodium_memzero(text.data(), text.size());
        return handled;
    }

    bool readNumber() {
        const std::size_t start = at_;
        next('-');
        // A leading 0 may not be followed by more integer digits. Any that follow are left unread
        // and fail the surrounding parse.
        if (!next('0')) {
            if (!nextDigit()) return false;
            while (nextDigit()) {}
        }
        bool integral = true;
        if (next('.')) {
            integral = false;
            if (!nextDigit()) return false;
            while (nextDigit()) {}
        }
        if (next('e') || next('E')) {
            integral = false;
            if (!next('+')) next('-');
            if (!nextDigit()) return false;
            while (nextDigit()) {}
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // Integer forms go to from_chars: negative ones as int64, others as uint64. For example,
        // -5 reports integer and 18446744073709551615 reports unsignedInteger.
        if (integral && *first == '-') {
            std::int64_t value = 0;
            // from_chars fails with result_out_of_range on overflow, so 18446744073709551616 falls
            // through to the double path.
            if (auto [end, error] = std::from_chars(first, last, value); error == std::errc{} && end == last)
                return events_.integer(value);
        } else if (integral) {
            std::uint64_t value = 0;
            if (auto [end, error] = std::from_chars(first, last, value); error == std::errc{} && end == last)
                return events_.unsignedInteger(value);
        }
        // Too large for an integer, or not one: a double, which must be finite.
        const SecretString token(first, last);
        const double value = cLocaleDouble(token.c_str());
        // Infinity is rejected, so an exponent too large to represent, such as 1e999, fails the
        // whole text.
        return std::isfinite(value) && events_.floating(value);
    }

    // A string from its opening quote. Escapes only shorten a text, so a buffer of the quoted length
    // holds it without growing.
    bool readString(SecretString& out) {
        if (!next('"')) return false;
        // The closing quote is found before decoding starts, so `end` bounds every later read
        // inside the string.
        const std::size_t end = closingQuote();
        if (end == std::string_view::npos) return false;
        out.reserve(end - at_);
        while (at_ < end) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            // Raw control bytes below 0x20 are not allowed inside a string.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!readEscape(out, end)) return false;
            } else if (c < 0x80) {
                // A run of plain characters at once.
                std::size_t runEnd = at_ + 1;
                while (runEnd < end && isPlain(text_[runEnd])) ++runEnd;
                out.append(text_.substr(at_, runEnd - at_));
                at_ = runEnd;
            } else {
                const std::size_t length = utf8Length(text_, at_, end);
                if (length == 0) return false;
                out.append(text_.substr(at_, length));
                at_ += length;
            }
        }
        // Steps over the closing quote.
        ++at_;
        return true;
    }

    // The quote that ends the string begun at `at_`: the first one not escaped, that is, after an
    // even run of backslashes. Quotes are found with memchr, the slow part of reading otherwise.
    std::size_t closingQuote() const {
        for (std::size_t from = at_;;) {
            const std::size_t quote = text_.find('"', from);
            if (quote == std::string_view::npos) return quote;
            std::size_t backslashes = 0;
            while (quote - backslashes > at_ && text_[quote - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return quote;
            from = quote + 1;
        }
    }

    bool readEscape(SecretString& out, std::size_t end) {
        // A backslash is never the byte just before `end`, since the quote would then be escaped,
        // so at_ + 1 is always inside the string.
        const char c = text_[at_ + 1];
        at_ += 2;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t codePoint = 0;
        if (!readHex(codePoint, end)) return false;
        // A low surrogate can only follow a high one, so it is rejected as the first unit of an
        // escape.
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return false;  // a low surrogate first
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end - at_ < 2 || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
            at_ += 2;
            if (!readHex(low, end) || low < 0xDC00 || low > 0xDFFF) return false;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, codePoint);
        return true;
    }

    bool readHex(std::uint32_t& codePoint, std::size_t end) {
        // Four hex digits must fit before the closing quote. Each one shifts the earlier digits up
        // four bits.
        if (end - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(text_[at_++]);
            if (digit < 0) return false;
            codePoint = codePoint << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    std::string_view text_;
    JsonEvents& events_;
    std::size_t at_ = 0;
};

// Builds the document as nlohmann's own parser does: a repeated key keeps its place and takes the
// last value.
class DocumentBuilder final : public JsonEvents {
public:
    // Holds the finished value once reading succeeds. When readJson fails, parseSecretJson
    // discards it whatever it holds.
    SecretOrderedJson document;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool integer(std::int64_t value) override { return put(value); }
    bool unsignedInteger(std::uint64_t value) override { return put(value); }
    bool floating(double value) override { return put(value); }
    // Moving the text leaves little in the reader's buffer; handOver then wipes whatever remains.
    bool string(SecretString& text) override { return put(std::move(text)); }
    bool key(SecretString& name) override {
        // operator[] finds or adds the member, and slot_ points at it until the following value is
        // placed there. Reader always reports a key before each member's value.
        slot_ = &(*open_.back())[std::move(name)];
        return true;
    }
    bool startObject() override { return open(SecretOrderedJson::object()); }
    bool endObject() override { return close(); }
    bool startArray() override { return open(SecretOrderedJson::array()); }
    bool endArray() override { return close(); }

private:
    template <class Value>
    SecretOrderedJson* place(Value&& value) {
        // With no container open, the value becomes the whole document.
        if (open_.empty()) {
            document = SecretOrderedJson(std::forward<Value>(value));
            return &document;
        }
        if (open_.back()->is_array()) return &open_.back()->emplace_back(std::forward<Value>(value));
        *slot_ = SecretOrderedJson(std::forward<Value>(value));
        return slot_;
    }
    template <class Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }
    bool open(SecretOrderedJson container) {
        // The placed container, not the argument, is pushed, so later values are written into the
        // document itself.
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    // The containers being filled, innermost last: none of them grows while one inside it is open.
    std::vector<SecretOrderedJson*> open_;
    SecretOrderedJson* slot_ = nullptr;
};

}  // namespace

// A fresh Reader per call, so each text starts at offset 0 with no open containers.
bool readJson(std::string_view text, JsonEvents& events) { return Reader(text, events).read(); }

std::optional<SecretOrderedJson> parseSecretJson(std::string_view text) {
    DocumentBuilder builder;
    if (!readJson(text, builder)) return std::nullopt;
    return std::move(builder.document);
}

}  // namespace vael::cryptodetail
