// PDBML (the XML rendering of mmCIF) read into a CIF document: one block per
// datablock element, one category per category element with rows, one row
// per row element, one column per item name.
#pragma once

#include <string_view>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/pdbml/pdbml_error.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::cif {

// The XML is read without loading any DTD, without substituting entities
// and without network access; only the predefined entities and character
// references are expanded. The first failure ends the read.
core::Result<Document, PdbmlError> parse_pdbml_document(std::string_view bytes);

}  // namespace trevanix::cif
