// Stands in for a source folder that has no code yet, so that every folder links.
