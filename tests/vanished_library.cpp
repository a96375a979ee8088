// A library that the broken platform plug-in needs and that is nowhere the loader looks once
// the plug-in is moved (broken_platform_plugin.cpp).
int vanishedLibraryValue() { return 1; }
