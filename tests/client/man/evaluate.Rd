\name{evaluate}
\alias{evaluate}
\alias{interface_version}
\alias{derivatives}
\alias{gradient}
\title{Call pelmora's C interface}
\description{
Evaluates pelmora's density, distribution function, quantile function,
the derivatives of the log-density or of the log tails through the C interface that pelmora
registers, from compiled code.
}
\usage{
evaluate(fun = c("d", "p", "q"), first, mean, dispersion, power,
         flag_a = TRUE, flag_b = FALSE, single = FALSE, threads = 1L)
derivatives(x, mean, dispersion, power, single = FALSE, threads = 1L)
gradient(x, mean, dispersion, power, mode = "density", threads = 1L)
interface_version()
}
\arguments{
\item{fun}{\code{"d"} for the density, \code{"p"} for the distribution
  function, \code{"q"} for the quantile function.}
\item{first, x}{the points, or the probabilities for \code{"q"}.}
\item{mean, dispersion, power}{the parameters; all four vectors are
  recycled to the longest length.}
\item{flag_a}{\code{log} for \code{"d"}, \code{lower.tail} otherwise.}
\item{flag_b}{\code{log.p} for \code{"p"} and \code{"q"}.}
\item{single}{call the single-element entry point for each element instead
  of the array entry point.}
\item{mode}{\code{"density"}: the log density and its first derivatives;
  \code{"density without power"}: the same without the power's column;
  \code{"tails"}: the derivatives of the lower and the upper log tail in the
  mean and the dispersion.}
\item{threads}{the number of threads of this package's own among which the
  elements are split.}
}
\value{
\code{evaluate}: a numeric vector. \code{derivatives}: a matrix with one
row per element and nine columns. \code{gradient}: a matrix with one row
per element and four columns. \code{interface_version}: the interface's
version and the density at 1 for mean 1, dispersion 1, power 1.5, both from C.
}
\examples{
evaluate("d", 1:3, 1, 1, 1.5)
}
