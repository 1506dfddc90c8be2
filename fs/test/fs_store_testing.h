// Test helpers for the steps of storing a file: a recorder of the steps that fs_TestWatch
// reports, a local attacker that swaps a path the moment a step reports it, and the forced
// fallback to partial files with a name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "dmstest.h"
#include "fs_util.h"

namespace storetest {

// What the attacker puts in place of the path: nothing (only watching), a symbolic link to
// the victim file, a FIFO, or a file of its own; or it moves what is there to a name of its
// own (the path with ".kept"), keeping a second name of the stored file.
enum class Swap { None, LinkToVictim, Fifo, OwnFile, RenameAway };

using Step = std::pair<FsEvent, std::string>;

// Records every step while it lives; with a swap, plays the attacker at the step `at`: the
// path it reports is removed and replaced. One at a time (the seam takes a plain function).
class Watch {
public:
    explicit Watch(Swap swap = Swap::None, FsEvent at = FsEvent::PartialMade,
                   std::string victim = "")
    {
        state() = State{swap, at, std::move(victim), {}};
        fs_TestWatch(&onStep);
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch()
    {
        fs_TestWatch(nullptr);
        state() = State{};
    }
    // The steps so far, with the paths they concern.
    const std::vector<Step> &steps() const { return state().steps; }
    // The steps that concern path, in their order.
    std::vector<FsEvent> stepsOf(const std::string &path) const
    {
        std::vector<FsEvent> events;
        for (const Step &step : state().steps) {
            if (step.second == path)
                events.push_back(step.first);
        }
        return events;
    }
    // The path that the first step of the kind reported; empty when none did.
    std::string pathOf(FsEvent event) const
    {
        for (const Step &step : state().steps) {
            if (step.first == event)
                return step.second;
        }
        return "";
    }

private:
    struct State {
        Swap swap = Swap::None;
        FsEvent at = FsEvent::PartialMade;
        std::string victim;
        std::vector<Step> steps;
    };
    static State &state()
    {
        static State current;
        return current;
    }
    static void onStep(FsEvent event, const char *path)
    {
        State &s = state();
        s.steps.emplace_back(event, path);
        if (event != s.at || s.swap == Swap::None)
            return;
        if (s.swap == Swap::RenameAway) {
            ::rename(path, (std::string(path) + ".kept").c_str());
            return;
        }
        ::unlink(path);
        if (s.swap == Swap::LinkToVictim)
            (void)!::symlink(s.victim.c_str(), path);
        else if (s.swap == Swap::Fifo)
            ::mkfifo(path, 0666);
        else
            dmstest::writeFile(path, "attacker's");
    }
};

// Partial files keep a name on disk (as where the file system refuses nameless files) while
// one lives, when named is true.
class PartialNames {
public:
    explicit PartialNames(bool named)
    {
        if (named)
            fs_TestFail(FsOp::Tmpfile, FS_TEST_EVERY, EOPNOTSUPP);
    }
    PartialNames(const PartialNames &) = delete;
    PartialNames &operator=(const PartialNames &) = delete;
    ~PartialNames() { fs_TestFail(FsOp::Tmpfile, 0, 0); }
};

// A file only root may change, with its text and mode, to check that nothing reached it.
struct Victim {
    explicit Victim(const std::string &at) : path(at)
    {
        dmstest::writeFile(path, text);
        ::chmod(path.c_str(), 0600);
    }
    bool untouched() const
    {
        struct stat info;
        return dmstest::readFile(path) == text && ::lstat(path.c_str(), &info) == 0 &&
               S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0600;
    }
    std::string path;
    std::string text = "root's secret";
};

// True when path is a regular file (not a link) holding text.
inline bool storedFile(const std::string &path, const std::string &text)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           dmstest::readFile(path) == text;
}

}  // namespace storetest
