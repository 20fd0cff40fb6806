// What the conversion pipeline needs from the window that hosts it. The window
// implements it with widgets; tests implement it with a scripted recorder.
#pragma once

#include <string>

namespace ulvenar {

enum class MessageKind { Information, Confirmation, Error };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// The two colours the run hands to SetControlsEnabled for the folder edit.
enum class EditColour { Window, ButtonFace };

// Enough for the decoder stage: modal messages and the message pump.
class DecoderHost {
 public:
  virtual ~DecoderHost() = default;
  // A modal message box; returns the button pressed.
  virtual MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) = 0;
  // Handles every window event already queued, then returns without waiting.
  virtual void ProcessPendingMessages() = 0;
};

class RunHost : public DecoderHost {
 public:
  virtual int RowCount() const = 0;
  virtual std::string RowPath(int row) const = 0;  // the full source path of a row
  virtual int FormatIndex() const = 0;             // a row of kOutputFormats
  virtual std::string FolderText() const = 0;
  virtual void SetFolderText(const std::string& text) = 0;
  virtual void SelectRow(int row) = 0;
  virtual void SetControlsEnabled(bool enabled, EditColour editColour) = 0;
  virtual void ShowProgress(const std::string& text) = 0;
  virtual void OpenWithShell(const std::string& path) = 0;
};

}  // namespace ulvenar
