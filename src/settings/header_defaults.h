#pragma once
// The header and footer defaults of the main window, which new document windows start from,
// with the values they have before anything is stored or chosen.

struct THeaderDefaults {
  bool AlwaysPrintHeaders = true;
  bool HeaderPageNumbers = true;
  bool HeaderTotalPages = true;
  int HeaderAlignment = 3;  // an alignment choice, 0 to 4; -1 for none
  bool AlwaysPrintFooters = true;
  bool FooterPageNumbers = false;
  bool FooterTotalPages = false;
  int FooterAlignment = 3;
  friend bool operator==(const THeaderDefaults&, const THeaderDefaults&) = default;
};
