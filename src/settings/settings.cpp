#include "settings.h"

#include <cstdint>

#include "logfont.h"

namespace {

const std::string kSettingsKey = "SOFTWARE\\Morvane\\Plaintex";

// The stored values' names, shared by the load and the save.
namespace name {
const std::string Left = "Left";
const std::string Top = "Top";
const std::string Height = "Height";
const std::string Width = "Width";
const std::string LastOpen = "LastOpen";
const std::string LastSave = "LastSave";
const std::string AlwaysPrintHeaders = "AlwaysPrintHeaders";
const std::string HeaderPageNumbers = "HeaderPageNumbers";
const std::string HeaderTotalPages = "HeaderTotalPages";
const std::string HeaderAlignment = "HeaderAlignment";
const std::string AlwaysPrintFooters = "AlwaysPrintFooters";
const std::string FooterPageNumbers = "FooterPageNumbers";
const std::string FooterTotalPages = "FooterTotalPages";
const std::string FooterAlignment = "FooterAlignment";
const std::string Font = "Font";
const std::string FontColour = "FontColour";
const std::string BackGround = "BackGround";
}  // namespace name

// Colours are stored as the REG_DWORD's 32 bits, system colour codes included.
TColor colorOf(std::int32_t stored) { return TColor(std::uint32_t(stored)); }
std::int32_t storedColor(TColor color) { return std::int32_t(std::uint32_t(color)); }

}  // namespace

std::unique_ptr<TRegistry> OpenSettingsKey() {
  auto registry = std::make_unique<TRegistry>();
  registry->SetRootKey(HKEY_LOCAL_MACHINE);
  // Not looked at: without the key every read and write fails, which ends the load and the save.
  registry->OpenKey(kSettingsKey, true);
  return registry;
}

TLoadStep LoadSettings(TRegistry& registry, TSettings& settings) {
  TLoadStep got = TLoadStep::Nothing;
  try {
    settings.Left = registry.ReadInteger(name::Left);
    got = TLoadStep::Left;
    settings.Top = registry.ReadInteger(name::Top);
    got = TLoadStep::Top;
    settings.Height = registry.ReadInteger(name::Height);
    got = TLoadStep::Height;
    settings.Width = registry.ReadInteger(name::Width);
    got = TLoadStep::Width;
    settings.LastOpen = registry.ReadString(name::LastOpen);
    got = TLoadStep::LastOpen;
    settings.LastSave = registry.ReadString(name::LastSave);
    got = TLoadStep::LastSave;

    settings.AlwaysPrintHeaders = registry.ReadBool(name::AlwaysPrintHeaders);
    got = TLoadStep::AlwaysPrintHeaders;
    settings.HeaderPageNumbers = registry.ReadBool(name::HeaderPageNumbers);
    got = TLoadStep::HeaderPageNumbers;
    settings.HeaderTotalPages = registry.ReadBool(name::HeaderTotalPages);
    got = TLoadStep::HeaderTotalPages;
    settings.HeaderAlignment = registry.ReadInteger(name::HeaderAlignment);
    got = TLoadStep::HeaderAlignment;
    settings.AlwaysPrintFooters = registry.ReadBool(name::AlwaysPrintFooters);
    got = TLoadStep::AlwaysPrintFooters;
    settings.FooterPageNumbers = registry.ReadBool(name::FooterPageNumbers);
    got = TLoadStep::FooterPageNumbers;
    settings.FooterTotalPages = registry.ReadBool(name::FooterTotalPages);
    got = TLoadStep::FooterTotalPages;
    settings.FooterAlignment = registry.ReadInteger(name::FooterAlignment);
    got = TLoadStep::FooterAlignment;

    // A missing or short record fills only part of this one, whose rest is the current font's,
    // so the font then stays as it was. The font's colour is a value of its own.
    TLogFontRecord record = fontRecordBeforeLoad(settings.Font);
    registry.ReadBinaryData(name::Font, record.data(), int(record.size()));
    settings.Font = fontFromLogFont(record, settings.Font.Color);
    got = TLoadStep::Font;
    // Into the font's colour only: were it the background's too, a failing BackGround would
    // give new text views a background of their own letters' colour.
    settings.Font.Color = colorOf(registry.ReadInteger(name::FontColour));
    got = TLoadStep::FontColour;
    settings.DefaultBackground = colorOf(registry.ReadInteger(name::BackGround));
    settings.DialogColor = settings.DefaultBackground;
    got = TLoadStep::BackGround;
  } catch (const ERegistryException&) {
    // A value that is missing or of the wrong kind ends the load here; what was read stays.
  }
  return got;
}

bool SaveSettings(TRegistry& registry, const TSettings& settings) {
  try {
    registry.WriteInteger(name::Left, settings.Left);
    registry.WriteInteger(name::Top, settings.Top);
    registry.WriteInteger(name::Height, settings.Height);
    registry.WriteInteger(name::Width, settings.Width);
    registry.WriteInteger(name::BackGround, storedColor(settings.DefaultBackground));
    registry.WriteString(name::LastOpen, settings.LastOpen);
    registry.WriteString(name::LastSave, settings.LastSave);

    registry.WriteBool(name::AlwaysPrintHeaders, settings.AlwaysPrintHeaders);
    registry.WriteBool(name::HeaderPageNumbers, settings.HeaderPageNumbers);
    registry.WriteBool(name::HeaderTotalPages, settings.HeaderTotalPages);
    registry.WriteInteger(name::HeaderAlignment, settings.HeaderAlignment);
    registry.WriteBool(name::AlwaysPrintFooters, settings.AlwaysPrintFooters);
    registry.WriteBool(name::FooterPageNumbers, settings.FooterPageNumbers);
    registry.WriteBool(name::FooterTotalPages, settings.FooterTotalPages);
    registry.WriteInteger(name::FooterAlignment, settings.FooterAlignment);

    const TLogFontRecord record = logFontOf(settings.Font);
    registry.WriteBinaryData(name::Font, record.data(), int(record.size()));
    registry.WriteInteger(name::FontColour, storedColor(settings.Font.Color));
    return true;
  } catch (const ERegistryException&) {
    // What was written before the failing value stays written; nothing is said.
    return false;
  }
}
