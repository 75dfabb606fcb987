import quarvid


def test_hello_names_the_module():
    assert "quarvid" in quarvid.hello()
