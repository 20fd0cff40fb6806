/*
 * Prints what a run would show in a window and keeps the little state its verdict needs. SelectRow
 * must come before ShowProgress, which prints the row stored last. ShowMessage counts errors and
 * OpenWithShell notes an opening; Succeeded weighs both.
 */
#include "ConsoleHost.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Readiness.h"

namespace ulvenar::bench {
namespace {

// A "Vm..." line of /proc/self/status, in kB; -1 when it cannot be read.
long StatusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  // The colon keeps a key from matching a longer name; atol skips the blanks after it and stops at
  // the unit, so "VmRSS:   9120 kB" gives 9120.
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

const char* KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information: return "information";
    case MessageKind::Confirmation: return "question";
    case MessageKind::Error: return "error";
  }
  return "message";
}

}  // namespace

MessageAnswer ConsoleHost::ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) {
  const bool question = buttons == MessageButtons::YesNo;
  std::printf("[%s] %s%s\n", KindName(kind), text.c_str(), question ? " -> Yes" : "");
  // Flushed at once, so that the lines of a run killed midway are all there.
  std::fflush(stdout);
  if (kind == MessageKind::Error) ++errors_;
  return question ? MessageAnswer::Yes : MessageAnswer::Ok;
}

void ConsoleHost::ShowProgress(const std::string& text) {
  // Rows count from 0 and are printed from 1; before any selection row_ is -1 and prints as 0.
  std::printf("%4d %s resident_kb %ld peak_kb %ld\n", row_ + 1, text.c_str(), StatusKilobytes("VmRSS"),
              StatusKilobytes("VmHWM"));
  std::fflush(stdout);
}

void ConsoleHost::WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) {
  ulvenar::WaitUntilReadable(descriptors, pause);
}

void ConsoleHost::OpenWithShell(const std::string& path) {
  std::printf("[open] %s\n", path.c_str());
  std::fflush(stdout);
  opened_ = true;
}

}  // namespace ulvenar::bench
