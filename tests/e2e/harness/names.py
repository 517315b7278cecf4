"""The names the program under test uses by default (its build settings)
and that the namespace's hosts file points at loopback."""

PANEL_HOST = "app.tolva.ir"
SECOND_HOST = "play.tolva.ir"
SITE_DOMAIN = "tolva.ir"
PANEL_ORIGIN = f"https://{PANEL_HOST}"
PANEL_URL = f"{PANEL_ORIGIN}/app/rix?standalone=1&sv=1.0.0.16"
FOREIGN_HOST = "evil.example"
