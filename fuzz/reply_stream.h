// The document server's side of the message layer for the fuzz targets: a fuzz input read as
// three control bytes and the server's replies, handed to the layer through its send and recv
// seam with no network.
//
// Input layout:
//   byte 0   setup, read by each target in its own way
//   byte 1   pieces: 0 hands each recv as many bytes as it asks for; else its low 7 bits seed
//            the piece sizes, and bit 7 lets some recv calls fail with EINTR first
//   byte 2   plan: a seed for the target's choice of readers (0: the default plan)
//   then     replies, each a 2-byte big-endian length and that many bytes (a cut last reply
//            keeps the bytes there are)
// Reply k answers exchange k; once its bytes are used up, recv reports the peer's end of file.
#pragma once

#include "prng.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct ServerScript {
    uint8_t setup = 0;
    uint8_t pieces = 0;
    uint8_t plan = 0;
    std::vector<std::string_view> replies;
};

// Splits a fuzz input as laid out above; the views point into data.
ServerScript parseScript(const uint8_t *data, size_t size);

// How the next exchange begins: the target says so itself before each receive, or every
// message the layer sends starts one (as a server answers each request).
enum class Turn { ByTarget, BySend };

// Installs the seam for one input; the replies must outlive the run. Until the first turn
// recv sees an end of file.
void serveScript(const ServerScript &script, Turn turn);

// Ends the run and gives the layer back its own send and recv.
void stopServing();

// Moves on to the next reply (Turn::ByTarget).
void nextReply();

// Bytes that recv has handed out for the current reply, in order.
const std::string &delivered();

// Replies not yet begun.
size_t repliesLeft();

}  // namespace fuzz
