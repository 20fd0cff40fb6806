// What the run asks the window: its message boxes, modal, each answered
// before the run goes on. The window shows them with the platform's dialogs;
// tests answer them from a script.
#pragma once

#include <string>

namespace ulvenar {

enum class MessageKind { Information, Confirmation, Error };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

class RunQuestions {
 public:
  virtual ~RunQuestions() = default;
  // A modal message box; returns the button pressed.
  virtual MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) = 0;
};

}  // namespace ulvenar
