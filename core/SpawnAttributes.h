#pragma once

#include <spawn.h>

namespace vael {

// posix_spawn attributes for a program we start: no signal blocked, and SIGPIPE back at its default
// (this process ignores it, and an ignored signal stays ignored across exec), with `flags` added.
class SpawnAttributes {
public:
    explicit SpawnAttributes(short flags = 0);
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace vael
