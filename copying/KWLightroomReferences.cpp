/*
 * Passes the question about a copied file on to the Lightroom request code.
 */
#include "copying/KWLightroomReferences.h"

#include "lightroom/KWLightroomRequest.h"

bool KWLightroomReferencesCopy(const std::string& target) { return KWLightroomRequestsReferenceCopy(target); }
