/*
 * Asks polkit, over the system bus, whether this process may perform one action, letting the
 * desktop's agent challenge the owner, and builds the shell command that installs the action's
 * policy. check() describes the process by pid, uid and the start time read from /proc/self/stat.
 * While its blocking call runs, its cancellation id sits in checksUnderWay_, so cancelAll() can
 * cancel every id recorded at that moment. canAsk() and knowsAction() are the quick questions
 * asked before the owner is prompted. Without a QCoreApplication each answer falls back: canAsk
 * false, knowsAction true, check unavailable, cancelAll nothing.
 */
#include "app/platform/PolkitPresenceAuthority.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMessage>
#include <QMap>
#include <QVariantMap>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vael {

namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// Passed as CheckAuthorization's flags, so polkit may have the agent ask the owner instead of
// answering from what it already holds.
constexpr quint32 kAllowUserInteraction = 1;
// The owner may take a while to find the fingerprint reader; past this the check is withdrawn.
constexpr int kCheckTimeoutMs = 5 * 60 * 1000;
// Questions polkit answers from what it has loaded.
constexpr int kQuickCallTimeoutMs = 5 * 1000;

// An unreadable stat file gives an empty string, which processStartTime answers with nullopt since
// it holds no ')'.
std::optional<std::uint64_t> ownStartTime() {
    std::ifstream in("/proc/self/stat");
    std::stringstream text;
    text << in.rdbuf();
    return processStartTime(text.str());
}

// The subject struct (kind, then details): each detail is boxed as a variant of the exact integer
// width polkit reads.
QDBusArgument unixProcessSubject(std::uint64_t startTime) {
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process");
    subject << QVariantMap{
        {QStringLiteral("pid"), QVariant::fromValue(static_cast<quint32>(::getpid()))},
        {QStringLiteral("start-time"), QVariant::fromValue(static_cast<quint64>(startTime))},
        {QStringLiteral("uid"), QVariant::fromValue(static_cast<qint32>(::getuid()))},
    };
    subject.endStructure();
    return subject;
}

// An empty string-to-string map, typed so the call still carries the a{ss} details argument
// CheckAuthorization requires.
QDBusArgument noDetails() {
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

// Sent without waiting for a reply, so a cancel after a timeout or from a withdrawal does not
// block on polkit.
void cancelCheck(QDBusConnection& bus, const QString& cancellationID) {
    bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CancelCheckAuthorization"))
                 << cancellationID,
             QDBus::NoBlock);
}

}  // namespace

std::optional<std::uint64_t> processStartTime(std::string_view statLine) {
    // The last ')' ends the command name: in "7 (a) b) S 1 …" it is the one after b, where a
    // search from the front would stop inside the name.
    const auto close = statLine.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = statLine.substr(close + 1);
    // After the command name come fields 3, 4, ...; the start time is field 22.
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        // The last field has no space after it: npos is clamped to the remaining size.
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::uint64_t value = 0;
            const auto [ptr, error] = std::from_chars(rest.data(), rest.data() + end, value);
            // The whole field must be digits that fit: "12x" or an overflowing value gives
            // nullopt, never a partial number.
            if (error != std::errc() || ptr != rest.data() + end) return std::nullopt;
            return value;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

namespace {

// A path as one shell word.
std::string shellWord(const std::string& path) {
    // A path made only of these characters goes into the command bare; anything else, a space
    // included, is single-quoted.
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
        std::string::npos)
        return path;
    std::string quoted = "'";
    // Each quote inside ends the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::optional<std::string> policyInstallCommand(const std::string& installedPolicy, const std::string& policyDir) {
    const QFileInfo installed(QString::fromStdString(installedPolicy));
    if (!installed.isAbsolute() || !installed.isFile()) return std::nullopt;
    const auto name = installed.fileName().toStdString();
    const auto target = policyDir + "/" + name;
    // A file of the same name already in policyDir means nothing to install, whatever it holds.
    if (QFileInfo::exists(QString::fromStdString(target))) return std::nullopt;
    // install -D also creates policyDir if it is missing; mode 644 leaves the policy readable by
    // all.
    return "sudo install -D -m 644 " + shellWord(installed.absoluteFilePath().toStdString()) + " " + shellWord(target);
}

std::optional<std::string> installedPolicyCommand() {
    if (QCoreApplication::instance() == nullptr) return std::nullopt;
    const QString copy = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VAEL_POLICY_FROM_BINDIR));
    // Empty when the copy does not exist, so a tree without it gets no command; otherwise links
    // and .. are resolved before the path is quoted into the command.
    const QString canonical = QFileInfo(copy).canonicalFilePath();
    if (canonical.isEmpty()) return std::nullopt;
    return policyInstallCommand(canonical.toStdString(), VAEL_POLKIT_POLICYDIR);
}

PolkitPresenceAuthority::PolkitPresenceAuthority(std::string actionID) : actionID_(std::move(actionID)) {}

bool PolkitPresenceAuthority::canAsk() {
    if (QCoreApplication::instance() == nullptr) return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr) return false;
    // A running authority is enough; failing that, the bus may still start it on demand, which
    // ListActivatableNames tells.
    if (const QDBusReply<bool> running = names->isServiceRegistered(kService); running.isValid() && running.value())
        return true;
    const QDBusReply<QStringList> startable = names->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(kService);
}

bool PolkitPresenceAuthority::knowsAction() {
    // Every doubt answers true, so the owner hears the policy is missing only when polkit plainly
    // lists its actions without ours.
    if (QCoreApplication::instance() == nullptr) return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return true;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("EnumerateActions"));
    // EnumerateActions takes a locale; an empty one is passed.
    call << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kQuickCallTimeoutMs);
    // A reply of any other shape counts as unsure rather than being parsed.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QStringLiteral("a(ssssssuuua{ss})") ||
        reply.arguments().isEmpty())
        return true;
    const QString wanted = QString::fromStdString(actionID_);
    const QDBusArgument actions = reply.arguments().constFirst().value<QDBusArgument>();
    bool found = false;
    actions.beginArray();
    while (!actions.atEnd()) {
        QString id, description, message, vendor, vendorURL, icon;
        quint32 anyone = 0, inactive = 0, active = 0;
        QMap<QString, QString> annotations;
        actions.beginStructure();
        // Every field is read though only the id matters, so the stream stays aligned on the next
        // structure.
        actions >> id >> description >> message >> vendor >> vendorURL >> icon >> anyone >> inactive >> active >> annotations;
        actions.endStructure();
        if (id == wanted) found = true;
    }
    actions.endArray();
    return found;
}

void PolkitPresenceAuthority::cancelAll() {
    std::set<QString> underWay;
    {
        std::lock_guard hold(checksMutex_);
        // Copied so the D-Bus calls below run without holding the mutex that check() needs to add
        // and erase its ids.
        underWay = checksUnderWay_;
    }
    if (underWay.empty() || QCoreApplication::instance() == nullptr) return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    for (const auto& id : underWay) cancelCheck(bus, id);
}

bool PolkitPresenceAuthority::authorize() { return check() == BiometricGate::Answer::confirmed; }

BiometricGate::Answer PolkitPresenceAuthority::check() { return check(Withdrawal::never()); }

BiometricGate::Answer PolkitPresenceAuthority::check(Withdrawal& withdrawal) {
    using Answer = BiometricGate::Answer;
    if (QCoreApplication::instance() == nullptr) return Answer::unavailable;  // the D-Bus module needs the application
    const auto startTime = ownStartTime();
    if (!startTime) return Answer::refused;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return Answer::unavailable;

    static std::atomic<unsigned> checks{0};
    // Unique within this process, the counter being shared by every instance, so a cancel reaches
    // only this call: the third check made by pid 4100 is vael-4100-3.
    const QString cancellationID = QStringLiteral("vael-%1-%2").arg(::getpid()).arg(++checks);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(unixProcessSubject(*startTime)) << QString::fromStdString(actionID_)
         << QVariant::fromValue(noDetails()) << kAllowUserInteraction << cancellationID;

    {
        std::lock_guard hold(checksMutex_);
        // Recorded before the call starts, so a cancelAll during the blocking wait can reach it.
        checksUnderWay_.insert(cancellationID);
    }
    QDBusMessage reply;
    {
        // The desktop's agent closes its dialog once its asker has gone.
        const auto listening = withdrawal.listen([cancellationID] {
            QDBusConnection systemBus = QDBusConnection::systemBus();
            if (systemBus.isConnected()) cancelCheck(systemBus, cancellationID);
        });
        // Already withdrawn, no call is made: reply stays an invalid message and the answer below
        // is refused.
        if (!withdrawal.withdrawn()) reply = bus.call(call, QDBus::Block, kCheckTimeoutMs);
    }
    {
        std::lock_guard hold(checksMutex_);
        // Erased whatever the outcome, so cancelAll never sends a cancel for an id whose call has
        // returned.
        checksUnderWay_.erase(cancellationID);
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // Timed out, failed or withdrawn: make sure no agent dialog is left asking for nothing.
        cancelCheck(bus, cancellationID);
        return Answer::refused;
    }
    // Expected fields: authorized, challenge, then a details map; anything else counts as no.
    if (reply.signature() != QStringLiteral("(bba{ss})") || reply.arguments().isEmpty()) return Answer::refused;

    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    result >> isAuthorized >> isChallenge >> details;
    result.endStructure();
    if (isAuthorized) return Answer::confirmed;
    // Polkit answers "could be, after a challenge" when no agent is there to put one.
    return isChallenge ? Answer::unavailable : Answer::refused;
}

}  // namespace vael
