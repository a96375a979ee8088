#pragma once
// The settings the main window keeps from one run to the next: seventeen values under one
// registry key, loaded when the window is first shown and saved when it closes. The window
// copies its state into a TSettings, the load or save works on that, and the window copies the
// loaded state back; so this part knows the registry and nothing of the window.
#include <memory>
#include <string>

#include "color.h"
#include "font.h"
#include "header_defaults.h"
#include "registry.h"

struct TSettings : THeaderDefaults {
  // The window's outer frame, title bar and borders included, in screen pixels.
  int Left = 0;
  int Top = 0;
  int Height = 0;
  int Width = 0;
  // The open and save dialogs' file names, UTF-8.
  std::string LastOpen;
  std::string LastSave;
  // The header and footer defaults come from the base; alignments are taken as stored.
  // The default font of new text views, with its colour.
  TFont Font;
  TColor DefaultBackground = clWindow;
  // The colour dialog's colour: a load of BackGround sets it too, so that the dialog starts from
  // the loaded background.
  TColor DialogColor = clBlack;
};

// The steps of the load, in their order: LoadSettings returns the last one that succeeded.
enum class TLoadStep {
  Nothing,
  Left,
  Top,
  Height,
  Width,
  LastOpen,
  LastSave,
  AlwaysPrintHeaders,
  HeaderPageNumbers,
  HeaderTotalPages,
  HeaderAlignment,
  AlwaysPrintFooters,
  FooterPageNumbers,
  FooterTotalPages,
  FooterAlignment,
  Font,
  FontColour,
  BackGround,
};

// The window is moved and sized only when the four numbers and both file names were read, so
// that a half-stored key never leaves it at a stored place with a size of its own.
inline bool boundsLoaded(TLoadStep got) { return got >= TLoadStep::LastSave; }

// A wrapper at HKEY_LOCAL_MACHINE with the settings key open, created when missing. A key that
// cannot be opened leaves the wrapper without one, so every read and write of it fails.
std::unique_ptr<TRegistry> OpenSettingsKey();

// Reads the values in the load's order, each into `settings` as soon as it is read, and stops
// silently at the first that cannot be read. Left, Top, Height and Width are read into the
// struct even when the load stops before both file names: boundsLoaded says whether to use them.
TLoadStep LoadSettings(TRegistry& registry, TSettings& settings);

// Writes the values in the save's order and stops silently at the first write that fails,
// keeping what was written before it. Returns whether every value was written.
bool SaveSettings(TRegistry& registry, const TSettings& settings);
