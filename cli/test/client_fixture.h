// Fixture of the session and statement tests: a private folder with the trace file, an empty
// fixture mount table and the "DMSCLIENT" ini file, and the library ended at the end.
// The library's state lives for the whole process; ctest runs every test in a process of its
// own, and the few tests that need the process's first start skip when they are not first.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "dmsapi.h"
#include "log.h"
#include "mnttab.h"
#include "peer.h"
#include "testenv.h"

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ++testsInProcess();
        DMSLogFileName(trace_.c_str());
        dmstest::writeFile(mounts_, "");
        mnt_TestSetTablePath(mounts_.c_str());
        setenv("DMSCLIENT", ini_.c_str(), 1);
    }

    void TearDown() override
    {
        for (int i = 0; i < 4; ++i)
            DMSDeInit();
        mnt_TestSetTablePath(nullptr);
        unsetenv("DMSCLIENT");
    }

    static int &testsInProcess()
    {
        static int count = 0;
        return count;
    }
    static bool firstInProcess() { return testsInProcess() == 1; }

    // Section "DMSClient" with the given key lines, then the error texts the tests use.
    void writeIni(const std::string &clientLines)
    {
        dmstest::writeFile(ini_, "[DMSClient]\n" + clientLines +
                                     "[DMSErrors]\n"
                                     "ERROR0=No error\n"
                                     "ERROR1003=Link down\n"
                                     "ERROR1008=No free session\n"
                                     "ERROR1011=Unknown service\n"
                                     "ERROR1015=Statement too long\n"
                                     "ERROR1500=Client code 1500\n"
                                     "ERROR2004=Bad mode\n");
    }
    void writeIniFor(const ScriptedPeer &peer, const std::string &more = "")
    {
        writeIni("DMSHost=127.0.0.1\nDMSService=" + peer.portText() + "\n" + more);
    }
    void writeMounts(const std::string &text) { dmstest::writeFile(mounts_, text); }

    std::vector<std::string> trace() const { return traceTexts(trace_, getpid()); }
    const std::string &traceFile() const { return trace_; }
    const std::string &mountsFile() const { return mounts_; }

private:
    dmstest::TempDir dir_;
    std::string trace_ = dir_ / "trace";
    std::string mounts_ = dir_ / "mounts";
    std::string ini_ = dir_ / "client.ini";
};

// The error that DMSGetError hands out.
struct ErrorReport {
    int32_t code = 0, level = 0, addInfo = 0;
    std::string text;
};

inline ErrorReport getError(int32_t id, int32_t sentinel = 777)
{
    int32_t code = sentinel, level = sentinel, addInfo = sentinel;
    char text[DMS_ERROR_TEXT_SIZE] = "untouched";
    DMSGetError(&id, &code, &level, text, &addInfo);
    return {code, level, addInfo, text};
}
