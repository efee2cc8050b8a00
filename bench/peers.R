# The other Tweedie implementations that R users have, for the comparison
# scripts: mgcv::ldTweedie (a recommended package, always present) and the
# CRAN package tweedie. tweedie is installed from the configured repository
# into bench/.peer-library, kept apart from the user's library; a peer that
# cannot be loaded is reported as missing.

peer_library <- file.path(bench_dir, ".peer-library")

load_peers <- function() {
    dir.create(peer_library, showWarnings = FALSE)
    available <- c(mgcv = requireNamespace("mgcv", quietly = TRUE))
    if (!requireNamespace("tweedie", lib.loc = peer_library, quietly = TRUE)) {
        try(install.packages("tweedie", lib = peer_library, quiet = TRUE))
    }
    available["tweedie"] <- suppressWarnings(tryCatch({
        loadNamespace("tweedie", lib.loc = c(peer_library, .libPaths()))
        TRUE
    }, error = function(e) FALSE))
    for (peer in names(available)[!available]) {
        message("peer missing: ", peer, " could not be installed or loaded")
    }
    available
}

peer_version <- function(peer) {
    if (!isNamespaceLoaded(peer)) return("missing")
    as.character(packageVersion(peer, lib.loc = c(peer_library, .libPaths())))
}
