// Ponte do app: placeholder
window.pelvar = window.pelvar || { desktop: true, scheme: '__PELVAR_SCHEME__' };
