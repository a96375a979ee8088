#pragma once
// Every modal dialog and message box of the program runs through modalExec, so that tests can
// answer them from a script instead of blocking in a dialog's own event loop. Without a script
// the dialog runs for real.
#include <QDialog>
#include <deque>
#include <functional>

namespace modal {

// Answers one dialog: may fill in the dialog's controls, returns its result (QDialog::Accepted,
// QDialog::Rejected, or a button code for a message box).
using Answer = std::function<int(QDialog&)>;

int exec(QDialog& dialog);

// While a Script lives, each dialog that runs takes the next answer, in order. A dialog with no
// answer left fails the test that forgot it: it is rejected and counted in unanswered().
class Script {
 public:
  Script();
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  Script& then(Answer answer);
  // Convenience answers.
  Script& accept();
  Script& reject();

  int remaining() const { return int(answers_.size()); }
  int unanswered() const { return unanswered_; }
  // Class names of the dialogs answered so far, in order (their metaObject()->className()).
  const std::vector<QString>& seen() const { return seen_; }

 private:
  friend int exec(QDialog&);
  std::deque<Answer> answers_;
  std::vector<QString> seen_;
  int unanswered_ = 0;
  Script* previous_;
};

}  // namespace modal
