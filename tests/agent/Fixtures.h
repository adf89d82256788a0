/*
 * In-memory test doubles for the agent. FixtureItemSource replaces the vault item source: it
 * answers lookups from a map keyed by (group, item, field), returns canned management answers and
 * logs each operation name. ScriptedGate replaces the biometric gate: it answers from a queue of
 * booleans and then a fallback. Each guards all its state with its own mutex, so tests can drive
 * them from several threads. A test stores answers first (add, setEntries, setSecret, failWith,
 * script), runs the code under test, then checks calls() or reasons().
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/agent/VaultItemSource.h"
#include "app/custody/BiometricGate.h"
#include "tests/agent/UnsupportedItemSource.h"

namespace vael::testing {

// An in-memory vault: fields by (group, item, field label), canned management answers, and a
// record of which operations were called. Safe to call from several connection threads.
class FixtureItemSource : public UnsupportedItemSource {
public:
    void add(std::string group, std::string item, std::string field, ResolvedItem resolved) {
        std::lock_guard lock(mutex_);
        items_[{std::move(group), std::move(item), std::move(field)}] = std::move(resolved);
    }
    void setEntries(std::vector<VaultUDSListEntry> entries) {
        std::lock_guard lock(mutex_);
        entries_ = std::move(entries);
    }
    // Every management or browser operation throws this from now on.
    void failWith(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    void setSecret(VaultUDSSecretMetadata secret) {
        std::lock_guard lock(mutex_);
        secret_ = std::move(secret);
    }
    void setGroup(VaultUDSGroup group) {
        std::lock_guard lock(mutex_);
        group_ = std::move(group);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Records the call but never checks failure_, so failWith leaves lookups working; an unknown
    // key yields nullopt.
    std::optional<ResolvedItem> lookup(const VaultRef& ref) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("lookup");
        auto it = items_.find({ref.collection, ref.item, ref.field});
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<VaultUDSListEntry> list(const std::optional<std::string>& collection,
                                        const std::optional<std::string>& query) override {
        std::lock_guard lock(mutex_);
        // Absent arguments log as "-": a collection "ops" with no query logs "list ops -".
        calls_.push_back("list " + collection.value_or("-") + " " + query.value_or("-"));
        // The call is logged before the stored failure is thrown, so tests can see failed attempts
        // too.
        if (failure_) std::rethrow_exception(failure_);
        return entries_;
    }
    VaultUDSSecretMetadata getSecret(const VaultUDSRequest&) override { return answer("getSecret", secret_); }
    VaultUDSSecretMetadata createSecret(const VaultUDSRequest&) override { return answer("createSecret", secret_); }
    // The four ask the approval they are handed with the request's name, and go on only on a yes.
    VaultUDSSecretMetadata updateSecret(const VaultUDSRequest& request, const ApproveChange& approve) override {
        // record never checks failure_, so under failWith the approval is still asked before
        // answer throws; a run that succeeds logs "updateSecret" then "updated".
        record("updateSecret");
        // A refusal throws cancelled before answer runs, so "updated" never appears in calls().
        if (!approve(request.name.value_or("-"))) throw VaultUDSManagementError(VaultUDSManagementError::Case::cancelled);
        return answer("updated", secret_);
    }
    VaultUDSDeleteResult deleteSecret(const VaultUDSRequest& request, const ApproveChange& approve) override {
        record("deleteSecret");
        if (!approve(request.name.value_or("-"))) throw VaultUDSManagementError(VaultUDSManagementError::Case::cancelled);
        return answer("deleted", deleted_);
    }
    VaultUDSGroupList listGroups() override { return answer("listGroups", VaultUDSGroupList{{group_}}); }
    VaultUDSGroup getGroup(const VaultUDSRequest&) override { return answer("getGroup", group_); }
    VaultUDSDeleteResult deleteGroup(const VaultUDSRequest& request, const ApproveChange& approve) override {
        // Only the logging and rethrow of answer matter here; the result is discarded. A run that
        // succeeds logs "deleteGroup" then "deleted".
        answer("deleteGroup", deleted_);  // a failing source fails before it asks
        if (!approve(request.group.value_or("-"))) throw VaultUDSManagementError(VaultUDSManagementError::Case::cancelled);
        return answer("deleted", deleted_);
    }
    VaultUDSProjectList listProjects() override {
        return answer("listProjects", VaultUDSProjectList{{VaultUDSProject{"P", "Personal"}}});
    }
    VaultUDSProject getProject(const VaultUDSRequest&) override {
        return answer("getProject", VaultUDSProject{"P", "Personal"});
    }
    VaultUDSDeleteResult deleteProject(const VaultUDSRequest& request, const ApproveChange& approve) override {
        answer("deleteProject", deleted_);
        if (!approve(request.project.value_or("-"))) throw VaultUDSManagementError(VaultUDSManagementError::Case::cancelled);
        return answer("deleted", deleted_);
    }
    VaultUDSBrowserFill browserFill(const VaultUDSRequest&) override {
        return answer("browserFill", VaultUDSBrowserFill{std::nullopt, "pw/1", std::nullopt});
    }

private:
    // Logs without the failure check, unlike answer.
    void record(const char* op) {
        std::lock_guard lock(mutex_);
        calls_.push_back(op);
    }
    template <class T>
    T answer(const char* op, const T& value) {
        std::lock_guard lock(mutex_);
        calls_.push_back(op);
        if (failure_) std::rethrow_exception(failure_);
        return value;
    }

    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, std::string>, ResolvedItem> items_;
    std::vector<VaultUDSListEntry> entries_;
    std::exception_ptr failure_;
    // Defaults, so tests that only need some answer need not set one.
    VaultUDSSecretMetadata secret_{"ID", "vael://local/a/b", "a", "b", "password", UDSAIAccess::humanGated, "local"};
    VaultUDSGroup group_{"G", "local", "Personal", std::nullopt};
    VaultUDSDeleteResult deleted_{true};
    std::vector<std::string> calls_;
};

// Answers from a script (then `fallback`), records every reason, and can hold callers until
// released so that a test can act while a prompt is open.
class ScriptedGate : public BiometricGate {
public:
    explicit ScriptedGate(bool fallback = false) : fallback_(fallback) {}

    // The reason is logged and waiters are woken before any hold, so waitForPrompts can return
    // while this prompt is still paused.
    bool authenticate(const std::string& reason) override {
        std::unique_lock lock(mutex_);
        reasons_.push_back(reason);
        changed_.notify_all();
        // Pauses only if hold() ran before the prompt arrived; the wait releases the mutex, so
        // release() and waitForPrompts can proceed.
        changed_.wait(lock, [&] { return !holding_; });
        // After the script runs out, every answer is fallback_: script({true, false}) with
        // fallback false answers true, false, false, and so on.
        if (script_.empty()) return fallback_;
        bool answer = script_.front();
        script_.pop_front();
        return answer;
    }

    void script(std::initializer_list<bool> answers) {
        std::lock_guard lock(mutex_);
        // Appends, so several script calls queue their answers in order.
        script_.insert(script_.end(), answers);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        // Wakes held prompts. waitForPrompts shares this condition variable and simply re-checks
        // its own predicate.
        changed_.notify_all();
    }
    // Blocks until `count` prompts have been asked in all.
    void waitForPrompts(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count is a running total: after two prompts, waitForPrompts(2) returns at once.
        changed_.wait(lock, [&] { return reasons_.size() >= count; });
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<bool> script_;
    bool fallback_;
    bool holding_ = false;
    std::vector<std::string> reasons_;
};

}  // namespace vael::testing
