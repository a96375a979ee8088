#pragma once
// The application object: title, help file, the run loop, and the standard exception box for
// any exception that escapes an event handler. Handlers are connected through guarded(), so no
// exception ever crosses Qt's own frames.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();

  void Initialize() {}
  QString Title() const;
  void SetTitle(const QString& title);
  QString HelpFile() const { return helpFile_; }
  void SetHelpFile(const QString& name) { helpFile_ = name; }
  int Run();

  // The standard exception box: the message, a full stop added when its last character sorts
  // after the full stop, the title as caption, the error icon and OK.
  void ShowException(const std::exception& e);
  void ShowException(const QString& message);

  // Opens the help file at its contents page.
  void HelpContents();

 private:
  QApplication app_;
  QString helpFile_;
};

// The one application object of the run, set by the TApplication constructor.
extern TApplication* Application;

// The text the standard exception box shows for a message.
QString exceptionBoxText(const QString& message);

// Runs fn; an exception that escapes it is shown in the standard exception box.
void runGuarded(const std::function<void()>& fn);

// Wraps a handler for QObject::connect so that exceptions end in the exception box.
template <typename F>
auto guarded(F fn) {
  return [fn = std::move(fn)](auto&&... args) mutable {
    runGuarded([&] { fn(std::forward<decltype(args)>(args)...); });
  };
}
