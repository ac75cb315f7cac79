// Placeholder until the surface lands.
