// Placeholder until the compositor lands.
