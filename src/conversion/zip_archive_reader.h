#pragma once
// The zip archives of QL media read with libzip (zip_archive.h), for the converter and the desktop
// program, which link libzip for the zip packages anyway.
#include "zip_archive.h"

const ZipReader& libzipReader();
