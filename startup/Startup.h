// The pieces of the MSVC runtime that images built without it need (see the .cpp files beside).
#pragma once

// Runs the image's dynamic initialisers of statics, in order.
void HstRunStaticInitialisers();
