// Shared checks of the client library's tests: the texts of the trace lines that one process
// wrote to its trace file, and lines expected in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

#include "dmstest.h"

// The texts of the trace lines that process pid wrote to the trace file at path: what
// follows " | " and the indentation.
std::vector<std::string> traceTexts(const std::string &path, pid_t pid);

// Succeeds when `expected` occurs in `lines` in this order (other lines may come between);
// on failure shows both.
::testing::AssertionResult inOrder(const std::vector<std::string> &lines,
                                   const std::vector<std::string> &expected);

// Number of lines equal to text.
int countLines(const std::vector<std::string> &lines, const std::string &text);
