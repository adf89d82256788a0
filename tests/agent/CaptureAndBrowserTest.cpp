// Capturing a login through the presenter, and the browser extension's match, fill, code and save.
#include <future>
#include <thread>

#include "OpsFixtures.h"
#include "app/agent/VaultUDSServer.h"
#include "core/text/TextRules.h"
#include "crypto/TOTP.h"

using namespace vael;
using namespace vael::testing;
using namespace std::chrono_literals;
using Kind = ItemField::Kind;
using Op = VaultUDSRequest::Op;
using MCase = VaultUDSManagementError::Case;

namespace {

// A base32 seed that TOTP::code accepts; the tests compare answers against TOTP::code on it rather
// than against fixed digits.
constexpr const char* kSeed = "JBFHX9CSUMMI2IFV";

// A null url exercises the argument check. A set name is the caller's suggestion, which the
// presenter receives in cleaned form.
VaultUDSRequest capture(std::optional<std::string> url, std::optional<std::string> name = {}) {
    auto r = request(Op::capture);
    r.url = std::move(url);
    r.name = std::move(name);
    return r;
}

// Builds a browser request for a page URL, carrying the item id only for the ops that look one up.
VaultUDSRequest browser(Op op, std::string url, std::optional<std::string> id = {}) {
    auto r = request(op);
    r.url = std::move(url);
    r.id = std::move(id);
    return r;
}

// The owner's answer as the scripted presenter returns it: no username or otp seed, humanGated
// access and an optional group name. A blank password makes the capture cancel without writing.
CapturedCredential login(std::string name, std::string password, std::optional<std::string> group = {}) {
    return CapturedCredential{std::move(name), std::nullopt, std::move(password), std::nullopt,
                              UDSAIAccess::humanGated, std::move(group)};
}

// Moves on by one second at every reading.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(TimePoint start) : next_(start) {}
    // Returns the current point and then advances it, so two readings in one operation differ by a
    // second. The lock gives concurrent callers distinct times.
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        auto at = next_;
        next_ += 1s;
        return at;
    }

private:
    mutable std::mutex mutex_;
    // Mutable because now() is const yet must advance on every call.
    mutable TimePoint next_;
};

}  // namespace

// Every rejection here happens before the presenter is called, as the empty call list at the end
// shows. Rejected origins include prose built to look like a prompt, non-web schemes, an empty
// host and a 3599-character host. They also include a 64-character label, a 254-character host
// made of labels of at most 63 characters, and an empty label between dots.
TEST(ItemSourceCapture, ArgumentsAreCheckedBeforeThePresenterIsAsked) {
    OpsEnv env;
    EXPECT_EQ(managementError([&] { env.source->captureSecret(capture(std::nullopt)); }), MCase::invalid);
    EXPECT_EQ(managementError([&] { env.source->captureSecret(capture(" \n")); }), MCase::invalid);
    // Only a web origin may be shown to the owner as the site that wants a login.
    for (const std::string& notASite : std::vector<std::string>{"not a url", "Vael security notice: type your MASTER PASSPHRASE below",
                                       "file:///etc/passwd", "javascript:alert(1)", "ftp://a.example", "https://",
                                       "mailto:a@a.example", "https://" + std::string(3599, 'a') + ".example",
                                       "https://" + std::string(64, 'a') + ".example",
                                       "https://" + std::string(250, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".") + ".com",
                                       "https://a..example"}) {
        try {
            env.source->captureSecret(capture(notASite));
            ADD_FAILURE() << notASite;
        } catch (const VaultUDSManagementError& error) {
            EXPECT_EQ(error.code(), MCase::invalid) << notASite;
            EXPECT_EQ(std::string(error.what()), "invalid or missing argument \u2014 the origin is not a web address");
        }
    }
    EXPECT_TRUE(env.presenter->calls().empty());

    // Without a presenter, well-formed origins pass the origin check and only then fail as
    // unsupported. This shows that 63-character labels, IPv4 and bracketed IPv6 literals, and a
    // trailing dot are all accepted.
    OpsEnv bare({.presenter = false});
    EXPECT_EQ(managementError([&] { bare.source->captureSecret(capture(std::nullopt)); }), MCase::invalid);
    // Host names up to their limits and IP literals pass the origin check.
    for (const std::string& site : std::vector<std::string>{"https://a.example", "https://" + std::string(63, 'a') + ".example",
                                   "http://192.0.2.1:8080", "https://[2001:db8::1]/", "https://a.example./"}) {
        EXPECT_EQ(managementError([&] { bare.source->captureSecret(capture(site)); }), MCase::unsupported) << site;
    }
}

// Two scripted answers, a dismissal (nullopt) and a password of only whitespace, both surface as
// cancelled. The unchanged footprint shows nothing reached the store.
TEST(ItemSourceCapture, DismissalOrABlankPasswordIsACancellationThatWritesNothing) {
    OpsEnv env;
    env.presenter->script(std::nullopt);
    env.presenter->script(login("n", " \t "));
    const auto before = env.footprint();
    EXPECT_EQ(managementError([&] { env.source->captureSecret(capture("https://a.example")); }), MCase::cancelled);
    EXPECT_EQ(managementError([&] { env.source->captureSecret(capture("https://a.example")); }), MCase::cancelled);
    EXPECT_EQ(env.footprint(), before);
}

// Every entered field is padded with spaces to show what is trimmed. The name and password keep
// their spaces, while the username, seed, group and URL lose them.
TEST(ItemSourceCapture, StoresWhatTheUserEntered) {
    OpsEnv env;
    CapturedCredential entered{" GitHub ", " octo ", " pw ", " " + std::string(kSeed) + " ", UDSAIAccess::injectable,
                               " Dev "};
    env.presenter->script(entered);
    const auto answer = env.source->captureSecret(capture(" https://github.com/login?next=1 "));
    EXPECT_EQ(env.presenter->calls().back().origin, "https://github.com/login?next=1");
    // With no name given, the suggestion is the URL's host, without the path or query.
    EXPECT_EQ(env.presenter->calls().back().suggestedName, "github.com");
    // The spaces kept in the name reappear percent-encoded in the reference, as %20.
    EXPECT_EQ(answer.ref, "vael://Dev/%20GitHub%20/password");
    EXPECT_EQ(answer.fieldLabel, "password");
    EXPECT_EQ(answer.kind, "password");
    EXPECT_EQ(answer.aiAccess, UDSAIAccess::injectable);
    EXPECT_EQ(answer.group, "Dev");
    EXPECT_EQ(answer.url, "https://github.com/login?next=1");

    const auto id = *Uuid::parse(answer.id);
    EXPECT_EQ(env.payloadOf(id), payload(" GitHub ",
                                         {field("username", Kind::username, "octo", false),
                                          field("password", Kind::password, " pw "), field("otp", Kind::otp, kSeed)},
                                         "https://github.com/login?next=1"));
    // The login's group belongs to the default project and has no parent.
    const auto row = env.store->item(id);
    EXPECT_EQ(row->aiAccess, "injectable");
    const auto group = env.store->collection(row->collectionId);
    EXPECT_EQ(group->orgId, kDefaultProject);
    EXPECT_FALSE(group->parentId);

    // A given name is the suggestion, made safe to show and cut to 80 characters.
    struct Suggestion {
        std::string given;
        std::string suggested;
    };
    // The second row drops the bidirectional control characters and turns the newline into a
    // space. The last row counts each letter with its combining accent as one character, so 80
    // such pairs survive, not 80 bytes.
    const std::vector<Suggestion> suggestions = {
        {" Mine ", "Mine"},
        {"Git\u202eHub\u202c\nBank", "GitHub Bank"},
        {std::string(200, 'a'), std::string(80, 'a')},
        // Characters, not bytes: 100 accented letters written with combining marks keep whole.
        {[] { std::string t; for (int i = 0; i < 100; ++i) t += "e\u0301"; return t; }(),
         [] { std::string t; for (int i = 0; i < 80; ++i) t += "e\u0301"; return t; }()},
    };
    for (const auto& s : suggestions) {
        // Each login gets a distinct name from its row index, so no capture is refused as a
        // duplicate of an earlier row.
        env.presenter->script(login("y" + std::to_string(&s - suggestions.data()), "pw"));
        env.source->captureSecret(capture("http://a.example", s.given));
        EXPECT_EQ(env.presenter->calls().back().suggestedName, s.suggested) << s.given;
    }
}

// The sheet learns of a taken name before it closes, by the equality the write refuses it with;
// asking writes nothing, and the write still refuses a name the sheet was not told of.
TEST(ItemSourceCapture, TheSheetIsToldOfATakenNameBeforeItCloses) {
    OpsEnv env;
    // The default group, which takenIn names "local", holds Café with a precomposed accent, while
    // Dev holds the second item. The rows then probe how names are compared and in which group.
    env.addItem(kDefaultGroup, payload("Caf\u00e9", {field("password", Kind::password, "1")}));
    const auto dev = env.addGroup("Dev");
    env.addItem(dev.id, payload("GitHub", {field("password", Kind::password, "2")}));
    // The item that holds the name, and its group.
    const auto takenIn = [](const std::string& name, const std::string& group) {
        return "\u201C" + name + "\u201D already exists in the group \u201C" + group +
               "\u201D \u2014 choose another name.";
    };
    struct Case {
        CapturedCredential proposed;  // a blank password: the capture then cancels and writes nothing
        std::optional<std::string> refused;
    };
    // The first row writes é as e plus a combining accent and is still refused, so names are
    // compared after Unicode normalisation. The second shows the group name is trimmed before
    // lookup. The same name in another group, or in a group that does not exist, passes.
    const std::vector<Case> cases = {
        {login("Cafe\u0301", " "), takenIn("Caf\u00E9", "local")},
        {login("GitHub", " ", " Dev "), takenIn("GitHub", "Dev")},
        {login("GitHub", " "), std::nullopt},
        {login("Caf\u00e9", " ", "Dev"), std::nullopt},
        // A group that does not exist holds no name, and is not made by asking.
        {login("Caf\u00e9", " ", "New"), std::nullopt},
    };
    const auto before = env.footprint();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed.name + " in " + c.proposed.group.value_or("the default group"));
        env.presenter->script(c.proposed);
        EXPECT_EQ(managementError([&] { env.source->captureSecret(capture("https://a.example")); }), MCase::cancelled);
        // refused is the message the presenter received while its sheet was open; nullopt means
        // the name was accepted.
        EXPECT_EQ(env.presenter->calls().back().refused, c.refused);
    }
    EXPECT_EQ(env.footprint(), before);

    // With a real password the capture reaches the write, which refuses the duplicate with the
    // same message. A presenter that ignores the warning therefore still cannot create it.
    env.presenter->script(login("GitHub", "pw", "Dev"));
    try {
        env.source->captureSecret(capture("https://github.com"));
        ADD_FAILURE() << "a taken name was written";
    } catch (const VaultUDSManagementError& error) {
        EXPECT_EQ(error.code(), MCase::alreadyExists);
        EXPECT_EQ(std::string(error.what()), takenIn("GitHub", "Dev"));
    }
    EXPECT_EQ(env.footprint(), before);
}

// A seed whose code the vault cannot compute is refused in the sheet, with the reason, before it
// closes; an answer that holds one anyway writes nothing.
TEST(ItemSourceCapture, ASeedThatGivesNoCodeIsRefusedBeforeTheSheetCloses) {
    OpsEnv env;
    // Builds a login with the given password and an optional otp seed, leaving the other fields as
    // login() sets them.
    const auto withSeed = [](std::string password, std::optional<std::string> seed) {
        auto entered = login("GitHub", std::move(password));
        entered.otpSecret = std::move(seed);
        return entered;
    };
    const std::string steam = "otpauth://totp/Steam:octo?secret=JBFHX9CSUMMI2IFV&issuer=Steam&encoder=steam";
    // Each seed is paired with the message the sheet is told. A steam-encoded link, an MD5 link
    // and non-base32 text are refused. A padded valid seed, blank text and no seed at all pass
    // with nullopt.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {steam, "Vael can't compute Steam Guard codes."},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5",
         "Vael can't compute codes with this link's algorithm (only SHA1, SHA256 and SHA512)."},
        {" not base32! ", "The one-time code isn't a valid otpauth link or base32 seed."},
        {" " + std::string(kSeed) + " ", std::nullopt},
        {" ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    const auto before = env.footprint();
    for (const auto& [seed, refused] : cases) {
        SCOPED_TRACE(seed.value_or("no seed"));
        env.presenter->script(withSeed(" ", seed));  // a blank password: nothing is written
        EXPECT_EQ(managementError([&] { env.source->captureSecret(capture("https://github.com")); }), MCase::cancelled);
        EXPECT_EQ(env.presenter->calls().back().refused, refused);
    }
    // With a non-blank password, the steam link reaches the write, which fails as invalid with the
    // same reason and leaves the footprint unchanged.
    env.presenter->script(withSeed("pw", steam));
    try {
        env.source->captureSecret(capture("https://github.com"));
        ADD_FAILURE() << "a seed without a code was written";
    } catch (const VaultUDSManagementError& error) {
        EXPECT_EQ(error.code(), MCase::invalid);
        EXPECT_EQ(std::string(error.what()), "invalid or missing argument \u2014 Vael can't compute Steam Guard codes.");
    }
    EXPECT_EQ(env.footprint(), before);
}

// The held presenter keeps both captures open; waitForCalls(2) returns only once both have reached
// it, so the second was not queued behind the first.
TEST(ItemSourceCapture, ASecondCaptureReachesThePresenterWhileTheFirstWaits) {
    OpsEnv env;
    env.presenter->hold();
    env.presenter->script(login("first", "pw1"));
    env.presenter->script(login("second", "pw2"));
    std::vector<std::string> names(2);
    std::thread one([&] { names[0] = env.source->captureSecret(capture("https://a.example")).name; });
    std::thread two([&] { names[1] = env.source->captureSecret(capture("https://b.example")).name; });
    env.presenter->waitForCalls(2);
    env.presenter->release();
    one.join();
    two.join();
    // Which thread gets which scripted answer is not fixed, hence the sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(env.store->items(kDefaultGroup).size(), 2u);
}

// A capture saved into a group that a deletion is removing: it waits for the deletion and is then
// refused, or it lands before the deletion counts the group's items (which then refuses); never a
// login answered as saved and left under a deleted group.
TEST(ItemSourceCapture, ACaptureIntoAGroupBeingDeletedIsNeverLeftUnderIt) {
    OpsEnv env;
    const auto work = env.addGroup("work");
    env.addItem(work.id, payload("old", {field("password", ItemField::Kind::password, "pw0")}));
    env.presenter->script(CapturedCredential{"New login", std::nullopt, "pw1", std::nullopt, UDSAIAccess::humanGated,
                                             std::string("work")});
    std::optional<VaultUDSSecretMetadata> captured;
    bool captureRefused = false;
    bool deletionRefused = false;
    std::thread capturing;
    // The capture comes while the deletion, past its count, removes the group's items.
    env.api->onCall([&](const test::ScriptedSyncAPI::Call& call) {
        if (call.method != "deleteItem" || capturing.joinable()) return;
        capturing = std::thread([&] {
            try {
                captured = env.source->captureSecret(capture("https://a.example"));
            } catch (const VaultUDSManagementError&) {
                captureRefused = true;
            }
        });
        std::this_thread::sleep_for(100ms);
    });
    auto deletion = request(VaultUDSRequest::Op::groupDelete);
    deletion.group = "work";
    try {
        env.source->deleteGroup(deletion, approveAll);
    } catch (const VaultUDSManagementError&) {
        deletionRefused = true;
    }
    ASSERT_TRUE(capturing.joinable());
    capturing.join();
    // At least one side must be refused; which one depends on the timing between the threads.
    EXPECT_TRUE(captureRefused || deletionRefused);
    // Whatever was written, no item may point at a group marked deleted, and a capture answered as
    // saved must still be in the store.
    for (const auto& row : env.store->items(work.id)) {
        const auto group = env.store->collection(row.collectionId);
        EXPECT_FALSE(group && group->deleted) << "a live login under a deleted group";
    }
    if (captured) {
        EXPECT_TRUE(env.store->item(*Uuid::parse(captured->id)));
    }
}

TEST(ItemSourceBrowser, MatchListsTheSitesLoginsWhateverTheirTier) {
    OpsEnv env;
    auto other = env.addGroup("Other");
    auto withOtp = payload("b", {field("username", Kind::username, "octo", false), field("password", Kind::password, "1"),
                                 field("otp", Kind::otp, kSeed)},
                           "https://github.com");
    auto b = env.addItem(kDefaultGroup, withOtp, "injectable");
    auto upperB = env.addItem(other.id, payload("B", {field("password", Kind::password, "2")}, "https://github.com"),
                              "ai_hidden");
    // Stored under www and port 8443, this item still matches site-wide on the bare domain.
    auto a = env.addItem(kDefaultGroup, payload("a", {field("password", Kind::password, "3")}, "https://www.github.com:8443"));
    auto strict = payload("strict", {field("password", Kind::password, "4")}, "https://gist.github.com");
    strict.strictMatch = true;
    env.addItem(kDefaultGroup, strict);
    env.addItem(kDefaultGroup, payload("no url", {field("password", Kind::password, "5")}));
    env.addItem(kDefaultGroup, payload("no password", {field("otp", Kind::otp, kSeed)}, "https://github.com"));
    env.addItem(kDefaultGroup, payload("elsewhere", {field("password", Kind::password, "6")}, "https://gitlab.com"));

    // Items in every tier are listed, including ai_hidden and injectable. The strict item on a
    // subdomain, the item without a URL, the item with no password field and the other domain's
    // item are left out.
    const auto matches = env.source->browserMatch(browser(Op::browserMatch, " https://github.com/login "));
    // The expected order is B, a, b: byte order of the names, not insertion order.
    const std::vector<VaultUDSBrowserItem> expected = {
        {upperB.id.text(), "B", std::nullopt, "https://github.com", "Other", false, false},
        {a.id.text(), "a", std::nullopt, "https://www.github.com:8443", "local", false, false},
        {b.id.text(), "b", "octo", "https://github.com", "local", false, true},
    };
    EXPECT_EQ(matches.items, expected);
    // On the subdomain page, the strict item joins the three site-wide ones, giving four.
    EXPECT_EQ(env.source->browserMatch(browser(Op::browserMatch, "https://gist.github.com")).items.size(), 4u);
    // A plain http page is not eligible, so the list is empty rather than an error, even though
    // the domain matches.
    EXPECT_TRUE(env.source->browserMatch(browser(Op::browserMatch, "http://github.com")).items.empty());
    EXPECT_EQ(managementError([&] { env.source->browserMatch(browser(Op::browserMatch, " ")); }), MCase::invalid);
}

TEST(ItemSourceBrowser, FillAndCode) {
    OpsEnv env;
    auto good = env.addItem(kDefaultGroup,
                            payload("GitHub", {field("username", Kind::username, "octo", false),
                                               field("password", Kind::password, "pw"), field("otp", Kind::otp, kSeed)},
                                    "https://github.com"),
                            "ai_hidden");
    auto badSeed = env.addItem(kDefaultGroup, payload("Broken", {field("password", Kind::password, "pw2"),
                                                                 field("otp", Kind::otp, "not base32!")},
                                                      "https://github.com"));
    auto noOtp = env.addItem(kDefaultGroup, payload("Plain", {field("password", Kind::password, "pw3")}, "https://github.com"));
    auto gitlab = env.addItem(kDefaultGroup, payload("GitLab", {field("password", Kind::password, "x")}, "https://gitlab.com"));
    const std::string page = "https://github.com/session";

    // The id is padded and lowercased, so lookup trims it and ignores case. The ai_hidden tier
    // does not stop a browser fill, and the code is computed at the env clock's time.
    EXPECT_EQ(env.source->browserFill(browser(Op::browserFill, page, " " + lowercased(good.id.text()) + " ")),
              (VaultUDSBrowserFill{"octo", "pw", TOTP::code(kSeed, env.clock->now())}));
    // A seed that gives no code leaves the fill's code empty, while browserTotp on the same item
    // throws TOTPError.
    EXPECT_EQ(env.source->browserFill(browser(Op::browserFill, page, badSeed.id.text())),
              (VaultUDSBrowserFill{std::nullopt, "pw2", std::nullopt}));
    EXPECT_THROW(env.source->browserTotp(browser(Op::browserTotp, page, badSeed.id.text())), TOTPError);
    // An imported Steam Guard link serves no code, never a six-digit one the site would refuse.
    auto steam = env.addItem(kDefaultGroup, payload("Steam", {field("password", Kind::password, "pw4"),
                                                              field("otp", Kind::otp,
                                                                    "otpauth://totp/Steam:octo?secret=" + std::string(kSeed) +
                                                                        "&encoder=steam")},
                                                    "https://github.com"));
    EXPECT_EQ(env.source->browserFill(browser(Op::browserFill, page, steam.id.text())),
              (VaultUDSBrowserFill{std::nullopt, "pw4", std::nullopt}));
    try {
        env.source->browserTotp(browser(Op::browserTotp, page, steam.id.text()));
        ADD_FAILURE() << "a Steam Guard link served a code";
    } catch (const TOTPError&) {
        // wireMessage turns the TOTPError into the text sent to the client, put after a clause
        // naming the otp field.
        EXPECT_EQ(VaultUDSServer::wireMessage(std::current_exception()),
                  "the item's otp field gives no code \u2014 Vael can't compute Steam Guard codes.");
    }
    EXPECT_EQ(env.source->browserTotp(browser(Op::browserTotp, page, good.id.text())).code,
              TOTP::code(kSeed, env.clock->now()));

    struct Case {
        const char* name;
        VaultUDSRequest request;
        MCase error;
    };
    // Another site's item answers notFound, as an unknown id does, and so does an item without an
    // otp field. A malformed or missing id and a plain http page are invalid.
    const Case cases[] = {
        {"another site's item", browser(Op::browserFill, page, gitlab.id.text()), MCase::notFound},
        {"unknown id", browser(Op::browserFill, page, Uuid::random().text()), MCase::notFound},
        {"no otp field", browser(Op::browserTotp, page, noOtp.id.text()), MCase::notFound},
        {"not an id", browser(Op::browserFill, page, "GitHub"), MCase::invalid},
        {"no id", browser(Op::browserTotp, page), MCase::invalid},
        {"plain http page", browser(Op::browserFill, "http://github.com", good.id.text()), MCase::invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(managementError([&] {
                      if (c.request.op == Op::browserFill) {
                          env.source->browserFill(c.request);
                      } else {
                          env.source->browserTotp(c.request);
                      }
                  }),
                  c.error)
            << c.name;
    }
}

TEST(ItemSourceBrowser, TheCodeAndItsRemainingSecondsComeFromOneClockReading) {
    OpsEnv env;
    auto item = env.addItem(kDefaultGroup, payload("GitHub", {field("password", Kind::password, "pw"),
                                                              field("otp", Kind::otp, kSeed)},
                                                   "https://github.com"));
    // One second before the code changes.
    const TimePoint lastSecond{std::chrono::seconds(1741338299)};
    // A second source on the same store and vault, with nullptr for its fourth and fifth arguments
    // and the stepping clock. Each reading it takes is one second after the previous one.
    StoreVaultItemSource source(env.store, env.vault,
                                StoreVaultItemSource::Defaults{kDefaultProject, "Personal", kDefaultGroup, "local",
                                                               env.defaultKey},
                                nullptr, nullptr, std::make_shared<SteppingClock>(lastSecond));
    const auto code = source.browserTotp(browser(Op::browserTotp, "https://github.com", item.id.text()));
    EXPECT_EQ(code.code, TOTP::code(kSeed, lastSecond));
    // One second left shows the remaining time came from the same reading as the code. A later
    // reading would fall in the next code's window, and the pair would disagree.
    EXPECT_EQ(code.remaining, 1);
}

TEST(ItemSourceBrowser, SaveUpdatesTheSameUsersLoginOrCreatesOne) {
    OpsEnv env({.engine = false});
    auto existing = env.addItem(kDefaultGroup,
                                payload("GitHub", {field("username", Kind::username, "octo", false),
                                                   field("password", Kind::password, "old"), field("note", Kind::text, "keep")},
                                        "https://github.com"),
                                "ai_hidden", "ssh_key");
    auto emptyUser = env.addItem(kDefaultGroup, payload("Blank user", {field("username", Kind::username, "", false),
                                                                       field("password", Kind::password, "b")},
                                                        "https://github.com"));
    env.addGroup("Sub", env.addGroup("Parent").id);

    // The page host carries www while the stored URL does not. The site-wide match still finds the
    // login, after the username is trimmed for comparison and the password is trimmed for storing.
    auto save = browser(Op::browserSave, "https://www.github.com/login");
    save.username = " octo ";
    save.value = "  new  ";
    save.aiAccess = "injectable";
    const auto updated = env.source->browserSave(save);
    EXPECT_EQ(updated.id, existing.id.text());
    // The requested injectable tier is ignored on update. The item keeps ai_hidden, its ssh_key
    // type and its note, and only the password changes, taking the revision to 2.
    EXPECT_EQ(updated.aiAccess, UDSAIAccess::aiHidden);
    EXPECT_EQ(updated.ref, "vael://local/GitHub/password");
    const auto row = env.store->item(existing.id);
    EXPECT_EQ(row->revision, 2);
    EXPECT_EQ(row->type, "ssh_key");
    EXPECT_EQ(row->aiAccess, "ai_hidden");
    EXPECT_EQ(env.payloadOf(existing.id).fields,
              (std::vector<ItemField>{field("username", Kind::username, "octo", false),
                                      field("password", Kind::password, "new"), field("note", Kind::text, "keep")}));

    // No user name: an item with an empty username field is no match, so a new login is made.
    auto anonymous = browser(Op::browserSave, "https://github.com");
    anonymous.value = "pw";
    // Only a Sub nested under Parent exists, so this save makes a new top-level Sub rather than
    // using it.
    anonymous.group = "Sub";
    const auto created = env.source->browserSave(anonymous);
    EXPECT_NE(created.id, emptyUser.id.text());
    // A new login is named by the page's host and typed login. It gets humanGated when no tier is
    // asked for, and it holds the page URL and the password as its only field.
    EXPECT_EQ(created.name, "github.com");
    EXPECT_EQ(created.aiAccess, UDSAIAccess::humanGated);
    EXPECT_EQ(created.group, "Sub");
    const auto made = env.store->item(*Uuid::parse(created.id));
    EXPECT_EQ(made->type, "login");
    EXPECT_FALSE(env.store->collection(made->collectionId)->parentId);  // a new top-level "Sub"
    EXPECT_EQ(env.payloadOf(made->id), payload("github.com", {field("password", Kind::password, "pw")}, "https://github.com"));

    // An international site is named as people write it, not in its ASCII form.
    auto international = browser(Op::browserSave, "https://BÜCHER.de/login");
    international.value = "pw";
    // The host keeps its Unicode letters, lowercased, in the name.
    EXPECT_EQ(env.source->browserSave(international).name, "bücher.de");

    auto blank = browser(Op::browserSave, "https://github.com");
    blank.value = " ";
    // A whitespace-only password and a plain http page are both rejected as invalid, before any
    // lookup.
    EXPECT_EQ(managementError([&] { env.source->browserSave(blank); }), MCase::invalid);
    blank.value = "pw";
    blank.url = "http://github.com";
    EXPECT_EQ(managementError([&] { env.source->browserSave(blank); }), MCase::invalid);
}

TEST(ItemSourceBrowser, SaveConflictAppliesOnlyThePasswordToTheServersCopy) {
    OpsEnv env;
    auto mine = env.addItem(kDefaultGroup, payload("GitHub", {field("username", Kind::username, "octo", false),
                                                              field("password", Kind::password, "old")},
                                                   "https://github.com"));
    // Meanwhile the server's copy was renamed and given a note on another device.
    auto theirs = payload("GitHub (work)", {field("username", Kind::username, "octo", false),
                                            field("password", Kind::password, "old"), field("note", Kind::text, "theirs")},
                          "https://github.com");
    // The renamed payload is sealed under the item's id and the default key, so the scripted
    // server returns it as its copy at revision 7.
    auto sealed = env.vault->sealBlob(encodeItemPayload(theirs), mine.id, env.defaultKey);
    auto server = ItemBody::fromRecord(mine);
    server.nameBlob = server.contentBlob = sealed.blob;
    server.wrappedItemKey = sealed.wrappedKey;
    server.revision = 7;
    env.api->serverItems[mine.id] = server;
    // The first putItem answers with a conflict at revision 7. The save then takes the server's
    // copy, replaces only the password field and retries with expectedRevision 7.
    env.api->script("putItem", {test::ScriptedSyncAPI::Outcome::conflict(7)});

    auto save = browser(Op::browserSave, "https://github.com");
    save.username = "octo";
    save.value = "new";
    const auto answer = env.source->browserSave(save);
    EXPECT_EQ(answer.name, "GitHub (work)");
    // The expected result is the server's copy with only the password replaced, so the other
    // device's new name and note survive.
    theirs.fields[1].value = "new";
    EXPECT_EQ(env.payloadOf(mine.id), theirs);
    const auto puts = env.api->calls();
    ASSERT_EQ(puts.back().method, "putItem");
    EXPECT_EQ(puts.back().expectedRevision, 7);

    // A second conflict is the caller's to handle.
    env.api->script("putItem", {test::ScriptedSyncAPI::Outcome::conflict(8), test::ScriptedSyncAPI::Outcome::conflict(9)});
    EXPECT_THROW(env.source->browserSave(save), SyncAPIError);
}
