#pragma once
// The program's version resource, in one place for VersionInfo::Program() and for the resource
// script of the Windows executable (cli/tamrick-cli.rc): plain preprocessor definitions, which
// windres reads as well as the compiler.
#define TAMRICK_VERSION_WORDS 1, 0, 0, 0
#define TAMRICK_FILE_VERSION "1.0.0.0"
#define TAMRICK_PRODUCT_VERSION "1.00"
#define TAMRICK_COMPANY_NAME "Brinmore"
#define TAMRICK_FILE_DESCRIPTION ""
#define TAMRICK_INTERNAL_NAME ""
#define TAMRICK_LEGAL_COPYRIGHT "Tamrick, made by the Brinmore team"
#define TAMRICK_LEGAL_TRADEMARKS ""
#define TAMRICK_ORIGINAL_FILENAME "Tamrick.exe"
#define TAMRICK_PRODUCT_NAME "Brinmore Programmer"
#define TAMRICK_COMMENTS "For the latest information about the Harbisk project please visit"
