/*
 * Sends each dialog to the innermost live script, which its constructor makes active and its
 * destructor replaces with the one before.
 */
#include "modal.h"

namespace modal {

namespace {
Script* active = nullptr;
}

int exec(QDialog& dialog) {
  if (!active) return dialog.exec();
  active->seen_.push_back(QString::fromLatin1(dialog.metaObject()->className()));
  if (active->answers_.empty()) {
    ++active->unanswered_;
    return QDialog::Rejected;
  }
  // Off the queue before it runs, so a dialog the answer itself opens takes the next one.
  Answer answer = std::move(active->answers_.front());
  active->answers_.pop_front();
  return answer(dialog);
}

Script::Script() : previous_(active) { active = this; }
// Scripts must die in reverse order of creation, or active is left pointing at a destroyed one.
Script::~Script() { active = previous_; }

Script& Script::then(Answer answer) {
  answers_.push_back(std::move(answer));
  return *this;
}

Script& Script::accept() {
  return then([](QDialog&) { return int(QDialog::Accepted); });
}

Script& Script::reject() {
  return then([](QDialog&) { return int(QDialog::Rejected); });
}

}  // namespace modal
