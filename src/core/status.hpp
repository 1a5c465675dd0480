// Why a call of the core gave no value: one type for every stage, so that a caller tells a
// refused request from a broken invariant, an abandoned call or a refused scoring by its code,
// and shows the message as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/expected.hpp"
#include "core/portable.hpp"

namespace morvel {

enum class Code : std::uint8_t {
  refused,      // the request is not one the core answers; the message says why
  fault,        // an internal invariant broke: no request should reach it
  interrupted,  // the caller abandoned the call
  scoring,      // the scorer refused the scoring or a completion
};

struct Status {
  Code code = Code::refused;
  std::string message;
  bool operator==(const Status&) const = default;
};

template <class T>
using Outcome = Expected<T, Status>;

inline constexpr const char* kInterrupted = "interrupted";

// Built out of line, keeping the hot paths' code and registers small.
MORVEL_COLD inline Status refusal(std::string message) { return {Code::refused, std::move(message)}; }
MORVEL_COLD inline Status fault(std::string message) { return {Code::fault, std::move(message)}; }
MORVEL_COLD inline Status interruption() { return {Code::interrupted, kInterrupted}; }
MORVEL_COLD inline Status scoring_refusal(std::string message) { return {Code::scoring, std::move(message)}; }

}  // namespace morvel
