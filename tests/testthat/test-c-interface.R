# Another package's compiled code, built against the installed pelmora with
# LinkingTo, calls every entry point of the C interface (from C and C++, one
# element at a time, over arrays and from threads of its own) and compares the
# values with the R functions'. The client's own check script does the
# comparing; here it is built and run in fresh R processes.
test_that("a package linking to pelmora gets the R functions' values from compiled code", {
    client <- test_path("..", "client")
    include <- system.file("include", "pelmoraAPI.h", package = "pelmora")
    skip_if(include == "" || !dir.exists(client), "needs pelmora installed and its source tests")

    library_dir <- tempfile("client-library")
    dir.create(library_dir)
    build_dir <- tempfile("client-source")
    dir.create(build_dir)
    on.exit(unlink(c(library_dir, build_dir), recursive = TRUE), add = TRUE)
    # A copy, so that the build leaves no objects in the source tree.
    file.copy(client, build_dir, recursive = TRUE)
    libraries <- paste0("R_LIBS=", paste(c(library_dir, .libPaths()), collapse = .Platform$path.sep))
    run <- function(command, args) {
        output <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = TRUE,
                                           env = libraries))
        status <- attr(output, "status")
        list(ok = is.null(status) || status == 0, output = paste(output, collapse = "\n"))
    }

    installed <- run(file.path(R.home("bin"), "R"),
                     c("CMD", "INSTALL", paste0("--library=", shQuote(library_dir)),
                       shQuote(file.path(build_dir, basename(client)))))
    expect(installed$ok, paste("the client package did not build:", installed$output))
    skip_if_not(installed$ok)

    checked <- run(file.path(R.home("bin"), "Rscript"),
                   shQuote(file.path(client, "tests", "entry-points.R")))
    expect(checked$ok, checked$output)
    expect_match(checked$output, "all entry points agree")
})
