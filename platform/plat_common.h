// What the two systems' platform files share: the calls of the neutral file
// that each side completes.
#pragma once

// The text of an error number that error_text has no common word for: the
// system's own, or one of the numbers only one side gives.
const char* plat_system_error_text(int err);
