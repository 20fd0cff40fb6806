/*
 * Fails the running test on an unscripted question, yet lets it run on.
 */
#include "RecordingHost.h"

#include <gtest/gtest.h>

namespace ulvenar::test {

void RecordingHost::OnUnscriptedQuestion(const std::string& text) {
  ScriptedHost::OnUnscriptedQuestion(text);
  ADD_FAILURE() << "unscripted question: " << text;
}

}  // namespace ulvenar::test
