/*
 * Drives the sheet that makes an SSH key pair. Each form setter feeds updateFormValid, which
 * derives formValid and a one-sentence passphrase problem. generate hands the trimmed name, key
 * type, passphrase bytes and tier to the app model and keeps the returned pair. install then
 * writes that pair into a chosen folder and records the written path with the home folder shown as
 * "~". Passphrases live only as SecureBytes. busy, error and the generated pair change only
 * through code that emits a signal on change, and install does nothing until generate has produced
 * a pair.
 */
#include "app/model/items/SSHKeySheetModel.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <pwd.h>
#include <unistd.h>

#include <exception>

#include "core/text/Graphemes.h"
#include "core/text/TextRules.h"
#include "app/model/items/AccessTierViewModel.h"
#include "app/model/AppModel.h"

namespace vael {

namespace {

// Copies the UTF-8 encoding into wiping storage, then zeroes the intermediate byte array so no
// plain copy of it is left behind.
SecureBytes utf8Bytes(const QString& text) {
    QByteArray bytes = text.toUtf8();
    SecureBytes secure(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return secure;
}

// A non-owning view for comparing and counting; it is valid only while the SecureBytes it points
// into lives and is not reassigned.
std::string_view view(const SecureBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

QString quoted(const QString& text) { return QStringLiteral("\u201C%1\u201D").arg(text); }

}  // namespace

SSHKeySheetModel::SSHKeySheetModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

SSHKeySheetModel::~SSHKeySheetModel() = default;

void SSHKeySheetModel::setName(const QString& name) {
    // Unchanged names return early so no signal fires; any change re-derives validity, because the
    // name is part of it.
    if (name == name_) return;
    name_ = name;
    emit nameChanged();
    updateFormValid();
}

void SSHKeySheetModel::setKeyType(SSHKeyType type) {
    if (type == keyType_) return;
    keyType_ = type;
    emit keyTypeChanged();
}

// There is no equality check: every keystroke re-derives validity, since it depends on both
// passphrase fields together.
void SSHKeySheetModel::setPassphrase(const QString& passphrase) {
    passphrase_ = utf8Bytes(passphrase);
    updateFormValid();
}

void SSHKeySheetModel::setPassphraseConfirm(const QString& confirmation) {
    passphraseConfirm_ = utf8Bytes(confirmation);
    updateFormValid();
}

void SSHKeySheetModel::setTierID(const QString& id) {
    // Ids that are not a tier are ignored, so the previous tier stays selected.
    if (id == tierID_ || !AccessTierViewModel::isTier(id.toStdString())) return;
    tierID_ = id;
    emit tierIDChanged();
}

bool SSHKeySheetModel::formValid() const { return formValid_; }

void SSHKeySheetModel::updateFormValid() {
    const bool nameGiven = !trimmedName().isEmpty();
    // Counting graphemes makes a letter with a combining accent count as one character. "abcd"
    // gives 4 and fails; an empty passphrase always fits.
    const bool passphraseFits = passphrase_.empty() || graphemeCount(view(passphrase_)) >= kMinimumPassphraseLength;
    const bool confirmed = view(passphrase_) == view(passphraseConfirm_);
    const bool valid = nameGiven && passphraseFits && confirmed;
    QString problem;
    // The checks run in order, so only the first problem is shown. Passphrase "abc" with no
    // confirmation shows the length sentence, "secret" with no confirmation asks for it again, and
    // both fields empty show nothing.
    if (!passphraseFits)
        problem = QStringLiteral("A passphrase needs at least %1 characters, or none.").arg(kMinimumPassphraseLength);
    else if (!confirmed && passphraseConfirm_.empty())
        problem = QStringLiteral("Type the passphrase again to confirm it.");
    else if (!confirmed) problem = QStringLiteral("The passphrases don't match.");
    // The sentence has its own change check, so it can update while formValid stays the same. A
    // missing name never produces a sentence.
    if (problem != passphraseProblem_) {
        passphraseProblem_ = problem;
        emit passphraseProblemChanged();
    }
    if (valid == formValid_) return;
    formValid_ = valid;
    emit formValidChanged();
}

// name_ keeps exactly what was typed for the field; every derived value uses this trimmed form.
QString SSHKeySheetModel::trimmedName() const { return QString::fromStdString(trimBlanks(name_.toStdString())); }

QString SSHKeySheetModel::keyFileName() const {
    return QString::fromStdString(SSHKeyGenerator::suggestedFilename(trimmedName().toStdString()));
}

QString SSHKeySheetModel::storedLine() const {
    return quoted(trimmedName()) + QStringLiteral(" is stored in your vault \u2014 the private key encrypted, the public key open.");
}

QString SSHKeySheetModel::installCaption() const {
    const auto file = keyFileName();
    // Both %1 markers take the same file name F, giving "Writes F and F.pub …".
    return QStringLiteral("Writes %1 and %1.pub with SSH-safe permissions into a folder you choose.").arg(file);
}

QString SSHKeySheetModel::installPanelMessage() const {
    const auto file = keyFileName();
    return QStringLiteral("Choose the folder for %1 and %1.pub (usually ~/.ssh).").arg(file);
}

QCoro::Task<> SSHKeySheetModel::generate() {
    // Refuses to run on an invalid form, while a run is in flight, or once a pair exists, so at
    // most one pair is made per sheet.
    if (!formValid_ || busy_ || generated_) co_return;
    // The pointer becomes null if the model is destroyed while the creation is awaited.
    QPointer<SSHKeySheetModel> self(this);
    setBusy(true);
    setError(std::nullopt);
    std::optional<SSHKeyPair> pair;
    std::exception_ptr failure;
    try {
        auto creating = app_.createSSHKey(trimmedName().toStdString(), keyType_, passphrase_, tierID_.toStdString());
        pair = co_await creating;
    } catch (...) {
        // The exception is only captured here, so that handling can wait until it is known whether
        // the model still exists.
        failure = std::current_exception();
    }
    // Closing the sheet does not stop the operation; only its answer has nowhere to go.
    if (!self) co_return;
    if (pair) {
        generated_ = std::move(pair);
        emit generatedChanged();
    } else {
        // Rethrowing sorts by type: an SSHKeyError's own message is shown, and anything else
        // becomes the name-taken sentence when one applies, else the generic failure.
        try {
            std::rethrow_exception(failure);
        } catch (const SSHKeyError& error) {
            setError(error.what());
        } catch (...) {
            setError(AppModel::nameTakenSentence(failure).value_or(std::string(kGenerateFailed)));
        }
    }
    // Reached on success and on failure alike, but not when the model is gone.
    setBusy(false);
}

// Prefers the user database entry over the process's home. Trailing slashes are stripped but a
// lone "/" is kept: "/home/al//" becomes "/home/al".
QString SSHKeySheetModel::realHome() {
    QString home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = QString::fromLocal8Bit(entry->pw_dir);
    }
    if (home.isEmpty()) home = QDir::homePath();
    while (home.size() > 1 && home.endsWith('/')) home.chop(1);
    return home;
}

QString SSHKeySheetModel::installStartFolder() {
    const auto home = realHome();
    const auto ssh = home + QStringLiteral("/.ssh");
    // Falls back to the home itself when ".ssh" is missing or is not a directory.
    return QFileInfo(ssh).isDir() ? ssh : home;
}

QString SSHKeySheetModel::homeRelative(QString path, QString home) {
    while (home.endsWith('/')) home.chop(1);
    // A home of "/" (or none) would turn every separator into "~".
    if (home.isEmpty()) return path;
    // Only whole folder names: the home "/home/al" is no part of "/home/alice".
    for (qsizetype at = path.indexOf(home); at >= 0; at = path.indexOf(home, at)) {
        const auto end = at + home.size();
        // Example with home "/home/al": "/home/al/x" has '/' after the match and becomes "~/x",
        // while in "/home/alice" the next character is 'i' and the text stays.
        if (end == path.size() || path[end] == '/') {
            path.replace(at, home.size(), QStringLiteral("~"));
            // Steps past the inserted "~" so the search resumes right after it.
            at += 1;
        } else {
            at = end;
        }
    }
    return path;
}

void SSHKeySheetModel::install(const std::optional<QString>& folder) {
    setError(std::nullopt);
    // The old error is cleared first. A missing pair, a cancelled panel (no value) or an empty
    // folder string then returns without a message.
    if (!generated_ || !folder || folder->isEmpty()) return;
    try {
        const auto written = SSHKeyGenerator::install(*generated_, keyFileName().toStdString(), folder->toStdString());
        // The written path is shown with the real home replaced by "~".
        installedPath_ = homeRelative(QString::fromStdString(written.string()), realHome());
        emit installedPathChanged();
    } catch (const SSHKeyError& error) {
        setError(error.what());
    } catch (...) {
        setError(std::string(kInstallFailed));
    }
}

void SSHKeySheetModel::setError(std::optional<std::string> error) {
    // Equal values return early, so clearing an already-empty error emits nothing.
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
}

void SSHKeySheetModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

}  // namespace vael
