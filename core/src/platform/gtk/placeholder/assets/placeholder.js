// Stands in for the page until the web project's build exists: shows the product name.
const root = document.getElementById("root");
const heading = document.createElement("h1");
heading.textContent = "Trevla";
root.appendChild(heading);
