/* The header in plain C: the interface's version, and one density value
 * through the single-element entry point. */

#include <Rinternals.h>
#include <pelmoraAPI.h>

SEXP client_version(void) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = pelmora_api_version();
    REAL(out)[1] = pelmora_dtweedie(1.0, 1.0, 1.0, 1.5, 0);
    UNPROTECT(1);
    return out;
}
