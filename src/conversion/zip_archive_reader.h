#pragma once
// The zip archives of QL media read with libzip (zip_archive.h): the zip module hands this reader
// to the converter, and the desktop program, which links libzip anyway, uses it directly.
#include "zip_archive.h"

const ZipReader& libzipReader();
