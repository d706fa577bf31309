// The installer's words for a catalog problem: the message of the catalogue
// that reports it, and that message formatted with its arguments.
#pragma once

#include <string>

#include "installer/messages.h"
#include "kit/catalog.h"

MsgKey message_key(CatalogError code);
// The problem's message, formatted in `language`.
std::string describe(const CatalogProblem& problem, const Catalog& catalog, Language language);
