// Placeholder until the JSON component lands.
