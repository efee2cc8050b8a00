// R error conditions for exceptions that leave the call routines.

#include "pelmora.h"
#include <typeinfo>

namespace {

// A function of the base environment, looked up there so that a user's
// definitions of the same name cannot stand in for it.
SEXP base_function(const char* name) {
    return Rf_findFun(Rf_install(name), R_BaseEnv);
}

// The innermost R function call on the evaluation stack: the call of the
// function that invoked .Call, or NULL when .Call was invoked at top level.
SEXP calling_expression() {
    // sys.calls() lists the calls of the R function frames from the top level
    // down to the frame it is evaluated in. Evaluated by evalq() in the global
    // environment, it runs in evalq()'s own frame, below every frame of the
    // stack; the calls before the lookup's own are the stack's, and the last
    // of them invoked .Call (which, being built in, has no frame).
    Rcpp::Shield<SEXP> list_calls(Rf_lang1(base_function("sys.calls")));
    Rcpp::Shield<SEXP> lookup(Rf_lang3(base_function("evalq"), list_calls, R_GlobalEnv));
    Rcpp::Shield<SEXP> calls(Rf_eval(lookup, R_BaseEnv));
    // sys.calls() returns copies of the calls, sharing their elements: the
    // lookup's own is the first whose argument is this very list_calls object.
    SEXP previous = R_NilValue;
    for (SEXP cell = calls; cell != R_NilValue; cell = CDR(cell)) {
        const SEXP call = CAR(cell);
        if (TYPEOF(call) == LANGSXP && Rf_length(call) == 3 && CADR(call) == list_calls) break;
        previous = call;
    }
    return previous;
}

}  // namespace

SEXP routine_error_condition(const std::exception& error) {
    bool include_call = true;
    if (const auto* rcpp_error = dynamic_cast<const Rcpp::exception*>(&error)) {
        rcpp_error->copy_stack_trace_to_r();
        include_call = rcpp_error->include_call();
    }
    Rcpp::Shelter<SEXP> shelter;
    SEXP call = R_NilValue;
    SEXP cppstack = R_NilValue;
    if (include_call) {
        call = shelter(calling_expression());
        cppstack = shelter(rcpp_get_stack_trace());
    }
    SEXP classes = shelter(get_exception_classes(demangle(typeid(error).name())));
    SEXP condition = shelter(make_condition(error.what(), call, cppstack, classes));
    rcpp_set_stack_trace(R_NilValue);
    return condition;
}
