/*
 * Turns a catalog error code into its catalogue message key and builds that message's text in a
 * chosen language. describe gives each code the same arguments that die in catalog_load passes to
 * fatal: number and capacity, the package number, none, or the catalog's name. It returns the text
 * rather than ending the run.
 */
#include "installer/catalog_messages.h"

#include "installer/console.h"

MsgKey message_key(CatalogError code) {
    switch (code) {
        case CatalogError::unexpected_end: return MSG_UNEXPECTED_EOF;
        case CatalogError::no_package_count: return MSG_NO_PACKAGE_COUNT;
        case CatalogError::too_many_packages: return MSG_TOO_MANY_PACKAGES;
        case CatalogError::no_packages: return MSG_NO_PACKAGES;
        case CatalogError::bad_package_line: return MSG_BAD_PACKAGE_LINE;
        case CatalogError::too_many_files: return MSG_TOO_MANY_FILES;
        case CatalogError::bad_file_line: return MSG_BAD_FILE_LINE;
        case CatalogError::bad_package_number: return MSG_BAD_PACKAGE_NUMBER;
        case CatalogError::cannot_close: return MSG_CANNOT_CLOSE;
        // The catalogue has no text of its own for a catalog that cannot be
        // read; the volume files' one says it with the catalog's name.
        case CatalogError::read_failed: return MSG_CANNOT_READ_VOLUME;
    }
    // A code that matches none of the cases above falls back to the read-failure message.
    return MSG_CANNOT_READ_VOLUME;
}

std::string describe(const CatalogProblem& p, const Catalog& catalog, Language language) {
    const MsgKey key = message_key(p.code);
    const char* format = msg(language, key);
    switch (p.code) {
        case CatalogError::too_many_packages:
        case CatalogError::too_many_files:
            return format_message(format, p.number, p.capacity);
        case CatalogError::bad_package_number:
            return format_message(format, p.number);
        case CatalogError::no_package_count:
        case CatalogError::no_packages:
            // These messages take no arguments, so the text is returned unformatted.
            return format;
        default:
            // Every other code, such as unexpected_end or bad_file_line, takes the catalog's name
            // as its one argument.
            return format_message(format, catalog.catalog_name.c_str());
    }
}
