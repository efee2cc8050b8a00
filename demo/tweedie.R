# Tweedie compound Poisson-gamma densities with mean 1 and dispersion 1.
library(pelmora)

x <- c(0, 0.1, 0.5, 1, 2, 5)
powers <- c(1.1, 1.5, 1.9)
densities <- sapply(powers, function(p) dtweedie(x, mean = 1, dispersion = 1, power = p))
dimnames(densities) <- list(x = x, power = powers)
cat("dtweedie(x, mean = 1, dispersion = 1, power); the row x = 0 is P(Y = 0):\n")
print(round(densities, 5))
