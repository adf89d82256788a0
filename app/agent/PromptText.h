#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/TextRules.h"

namespace vael {

// Names an agent chose, as the owner is shown them: on one line, without characters that could
// reorder or hide the words around them, and cut so that a page of text cannot fill a prompt or a
// sheet. The whole name stays stored.
inline constexpr std::size_t kShownNameCharacters = 80;

// The name made safe for one line and cut to kShownNameCharacters user-perceived characters.
std::string shownName(std::string_view name);

// What the approval dialog shows without scrolling: it wraps its reason at 48 average character
// widths and holds 8 lines. A prompt is planned for 8 lines of 44 columns, wrapped between words as
// the dialog wraps them; the 4 columns left on each line are room for letters wider than the
// average. Names are only counted here: the dialog measures them in its own font and shortens them
// until the prompt fits, so a name of wide letters cannot push a sentence out of view.
inline constexpr std::size_t kPromptLineColumns = 44;
inline constexpr std::size_t kPromptLines = 8;
// A prompt is planned with each name counted this wide at most: the dialog shortens a name only
// when the prompt does not fit with it whole. The entries of a list a prompt shows before "and N more".
inline constexpr std::size_t kPromptNameColumns = 32;
inline constexpr std::size_t kPromptListEntries = 3;
// More of a name than the dialog holds in all its lines is never shown.
inline constexpr std::size_t kPromptWholeNameColumns = kPromptLines * kPromptLineColumns;
// So a name given since names were limited is never cut in a prompt's text.
static_assert(kLongestNameColumns <= kPromptWholeNameColumns);

// The name cut in the middle to at most `columns` display columns: a head and a tail at least as
// long, of whole characters, about an ellipsis, so that names alike in their first words still
// differ where they end. Whole when it fits; no space beside the ellipsis.
std::string middleCut(std::string_view name, std::size_t columns);
// The name made safe for one line, without spaces at the ends, and cut in the middle to
// kPromptWholeNameColumns when longer (a prompt must show that it cut).
std::string promptName(std::string_view name);
// Whether a prompt shows the name as it is spelled: nothing cut, no mark or part left out.
bool shownWhole(std::string_view name);
// The same in quotation marks, for a name inside a sentence; quotation marks and backslashes of the
// name are escaped with a backslash, so a name cannot close its quotes and go on as the prompt.
std::string quotedName(std::string_view name);
// The first `shown` entries quoted, then "and N more"; "none" for an empty list.
std::string quotedList(const std::vector<std::string>& entries, std::size_t shown = kPromptListEntries);
// Where a group is, after its quoted name: " in" its parent group when it has one, then " of the
// project" when `project` is given (callers leave out the default project); "" for neither.
std::string groupPlace(std::optional<std::string_view> parent, std::optional<std::string_view> project);
// Where an item is: "in" its group's quoted name, then the group's place.
std::string itemPlace(std::string_view group, std::optional<std::string_view> parent,
                      std::optional<std::string_view> project);
// The owner's question before an agent gets a Gated value: the item quoted, and where it is when
// `place` says, so that two items of one name in two groups are not asked about alike.
std::string revealPrompt(std::string_view name, std::string_view place);
// A prompt as literal words and the quoted names in it (the text between a quotedName's quotes,
// escapes kept), in order; joined, the pieces are the prompt. The dialog shortens only the names.
struct PromptPiece {
    std::string text;
    bool name = false;
};
std::vector<PromptPiece> promptPieces(std::string_view prompt);
// A name piece of a prompt cut as middleCut cuts it; an escape stays with what it escapes.
std::string shortenedPromptName(std::string_view piece, std::size_t columns);
// What an agent's prompt says after its first sentence, so the owner knows who asks.
inline constexpr std::string_view kAgentAsks = "An agent asks for this.";
// The prompt with kAgentAsks after its first sentence; a prompt of one sentence without a full
// stop gets one.
std::string agentAsks(std::string_view prompt);
// "1 item", "3 items".
std::string countedItems(std::size_t count);
// Lines the text takes when wrapped between words at kPromptLineColumns, a longer word broken
// anywhere; a capital letter counts as two columns.
std::size_t promptLines(std::string_view text);
// The dialog shortens every quoted name alike until the prompt fits. A prompt that may grow by
// more names (a list before "and N more") is planned with its names shortened to this many columns,
// so that long names elsewhere in it cannot leave no room to name the entries at all.
inline constexpr std::size_t kPromptFittedNameColumns = 16;
// The prompt as it is planned: each quoted name shortened as the dialog would, to at most
// `nameColumns` as promptLines counts them.
std::string plannedPrompt(std::string_view prompt, std::size_t nameColumns = kPromptNameColumns);
// Whether the prompt, with kAgentAsks added, is planned to fit the dialog's kPromptLines, each quoted
// name counted at most `nameColumns` wide.
bool promptFits(std::string_view prompt, std::size_t nameColumns = kPromptNameColumns);

// A prompt: the reason sentence first, then its parts in the order given. A part that loosens
// access is always shown whole, however long the prompt gets. Each other part has its full sentence
// and a few words that name it; when the whole prompt, with room for kAgentAsks, would not fit the
// dialog, those parts from the end are named by those words only, in one closing sentence, and when
// even that would not fit, they are counted.
class PromptText {
public:
    explicit PromptText(std::string reason) : reason_(std::move(reason)) {}
    PromptText& add(std::string sentence, std::string named);
    // A part that lets agents or the browser read more: never named only, never counted.
    PromptText& addLoosening(std::string sentence);
    std::string text() const;

private:
    struct Part {
        std::string sentence;
        std::string named;  // empty for a loosening part
    };
    std::string reason_;
    std::vector<Part> parts_;
};

}  // namespace vael
