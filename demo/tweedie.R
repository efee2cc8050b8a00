# Tweedie compound Poisson-gamma distributions with mean 1 and dispersion 1:
# density, distribution function and quantiles for three powers, and a figure
# of the densities.
library(pelmora)

powers <- c(1.1, 1.5, 1.9)
x <- c(0, 0.1, 0.5, 1, 2, 5)
values <- do.call(rbind, lapply(powers, function(p) data.frame(
    power = p,
    x = x,
    density = dtweedie(x, mean = 1, dispersion = 1, power = p),
    probability = ptweedie(x, mean = 1, dispersion = 1, power = p),
    quantile_of_probability = qtweedie(ptweedie(x, 1, 1, p), mean = 1, dispersion = 1, power = p)
)))
cat("Mean 1, dispersion 1. At x = 0 the density column is the point mass P(Y = 0);\n",
    "the last column is qtweedie(ptweedie(x)), which returns x (0 for x = 0).\n\n", sep = "")
old <- options(scipen = 10)
print(values, digits = 5, row.names = FALSE)
options(old)

figure <- file.path(getwd(), "pelmora-densities.png")
png(figure, width = 800, height = 500, res = 110)
y <- seq(0.005, 3.5, length.out = 600)
all_powers <- c(1.1, 1.3, 1.5, 1.7, 1.9)
colours <- hcl.colors(length(all_powers), "Dark 3")
densities <- sapply(all_powers, function(p) dtweedie(y, mean = 1, dispersion = 1, power = p))
point_mass <- dtweedie(0, mean = 1, dispersion = 1, power = all_powers)
matplot(y, densities, type = "l", lty = 1, lwd = 2, col = colours, ylim = c(0, 1.2),
        xlim = c(0, 3.5), xlab = "y", ylab = "density", las = 1,
        main = "Tweedie densities, mean 1, dispersion 1 (points: P(Y = 0))")
segments(0, 0, 0, point_mass, col = colours, lwd = 2)
points(rep(0, length(all_powers)), point_mass, pch = 19, col = colours)
legend("topright", legend = sprintf("p = %.1f, P(Y = 0) = %.2g", all_powers, point_mass),
       col = colours, lwd = 2, bty = "n")
invisible(dev.off())
cat("\nWrote a figure of the densities for powers",
    paste(all_powers, collapse = ", "), "to", figure, "\n")
