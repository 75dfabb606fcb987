"""A short tour of quarvid: grows as the module does."""
import quarvid

print(quarvid.hello())
